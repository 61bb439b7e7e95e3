/*
 * The tape service and the mover of the tape server: one per session.
 * Records only here; the tape operations and the mover come with the
 * tape agent's own sources.
 */
#ifndef NDMP_AGENT_TAPE_AGENT_H
#define NDMP_AGENT_TAPE_AGENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ndmp/core/ndmp_msg_buf.h"
#include "platform/storage/client_io.h"
#include "platform/storage/uri_parser.h"

struct ndm_session;

namespace ndmp {

class Tape_Agent {
 public:
  // Where the storage server is; attached by the daemon, not owned.
  struct Param {
    const char* host = nullptr;
    uint16_t port = 0;
    bool ssl = false;
  };

  enum { TAPE_BUFFER_SIZE = 262144 };

  Tape_Agent();
  ~Tape_Agent();
  Tape_Agent(const Tape_Agent&) = delete;
  Tape_Agent& operator=(const Tape_Agent&) = delete;

  int initialize();
  int commission();

  void set_param(Param* param) { param_ = param; }
  void set_protocol_version(int version) { protocol_version_ = version; }
  int protocol_version() const { return protocol_version_; }

  ndmp9_tape_get_state_reply* tape_state() { return &tape_state_; }
  ndmp9_mover_get_state_reply* mover_state() { return &mover_state_; }

  bool is_mover_idle() const { return mover_state_.state == NDMP9_MOVER_STATE_IDLE; }
  bool is_mover_listen() const { return mover_state_.state == NDMP9_MOVER_STATE_LISTEN; }
  bool is_mover_active() const { return mover_state_.state == NDMP9_MOVER_STATE_ACTIVE; }
  bool is_mover_pause() const { return mover_state_.state == NDMP9_MOVER_STATE_PAUSED; }
  bool is_mover_halt() const { return mover_state_.state == NDMP9_MOVER_STATE_HALTED; }
  bool mover_can_abort() const {
    return is_mover_listen() || is_mover_active() || is_mover_pause();
  }
  bool is_tape_open() const { return tape_state_.state == NDMP9_TAPE_STATE_OPEN; }

  void mover_set_window(uint64_t offset, uint64_t length, uint64_t end) {
    mover_state_.window_offset = offset;
    mover_state_.window_length = length;
    mover_window_end_ = end;
  }
  void mover_set_record_size(uint32_t size) { mover_state_.record_size = size; }

 private:
  void init_mover_state();

  int protocol_version_ = 0;
  Param* param_ = nullptr;
  URI uri_;
  std::string def_id_;
  std::string subdir_;
  std::string name_;
  Client_IO_Base::Options opts_;
  Client_IO_Ex io_;
  ndmp9_tape_get_state_reply tape_state_;
  int weof_on_close_ = 0;
  ndmp9_mover_get_state_reply mover_state_;
  uint64_t mover_window_end_ = 0;
  uint64_t mover_want_pos_ = 0;
  int mover_notify_pending_ = 0;
  int pending_change_after_drain_ = 0;
  ndmp9_mover_state pending_mover_state_ = NDMP9_MOVER_STATE_IDLE;
  ndmp9_mover_halt_reason pending_mover_halt_reason_ = NDMP9_MOVER_HALT_NA;
  ndmp9_mover_pause_reason pending_mover_pause_reason_ = NDMP9_MOVER_PAUSE_NA;
  // The record last read from tape; on the heap so that a session fits a
  // thread's stack.
  std::vector<unsigned char> tape_buffer_;
  uint64_t tb_blockno_ = 0;
};

}  // namespace ndmp

#endif
