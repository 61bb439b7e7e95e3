#include "ndmp/agent/tape_agent.h"

#include <string.h>

namespace ndmp {

Tape_Agent::Tape_Agent() : tape_buffer_(TAPE_BUFFER_SIZE) { initialize(); }

Tape_Agent::~Tape_Agent() {}

int Tape_Agent::initialize() {
  protocol_version_ = 0;
  weof_on_close_ = 0;
  mover_window_end_ = 0;
  mover_want_pos_ = 0;
  mover_notify_pending_ = 0;
  pending_change_after_drain_ = 0;
  pending_mover_state_ = NDMP9_MOVER_STATE_IDLE;
  pending_mover_halt_reason_ = NDMP9_MOVER_HALT_NA;
  pending_mover_pause_reason_ = NDMP9_MOVER_PAUSE_NA;
  tb_blockno_ = 0;
  memset(&tape_state_, 0, sizeof tape_state_);
  memset(&mover_state_, 0, sizeof mover_state_);
  return commission();
}

int Tape_Agent::commission() {
  init_mover_state();
  return 0;
}

void Tape_Agent::init_mover_state() {
  memset(&mover_state_, 0, sizeof mover_state_);
  mover_state_.state = NDMP9_MOVER_STATE_IDLE;
  mover_state_.window_offset = 0;
  mover_state_.record_size = 10240;
  mover_state_.window_length = ~(uint64_t)0;
  mover_window_end_ = ~(uint64_t)0;
  mover_want_pos_ = 0;
  tb_blockno_ = ~(uint64_t)0;
}

}  // namespace ndmp
