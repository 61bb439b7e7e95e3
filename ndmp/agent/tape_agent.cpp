/*
 * Keeps the mover's NDMP state for the simulated tape: LISTEN until the image stream is accepted,
 * ACTIVE while records move, then PAUSED or HALTED. Each pause or halt sets mover_notify_pending_,
 * and mover_send_notice then sends the matching NOTIFY to the control agent once. A pause that a
 * restore must hold back until the channel has drained goes through mover_pending and later
 * mover_apply_pending. Every halt except an orderly close of the stream marks a backup's image
 * cut, and mover_close first drains what the filer still sent before it decides. Error text
 * reaches the control agent as a log post in the connection's protocol version.
 */
#include "ndmp/agent/tape_agent.h"

#include <ace/Log_Msg.h>
#include <string.h>

#include "brt/check_macros.h"
#include "ndmp/agent/ndmagents.h"
#include "ndmp/agent/ndma_comm_dispatch.h"

namespace ndmp {

namespace {

// All ones: a window with no end, and a tb_blockno_ that names no record in the tape buffer.
const uint64_t NO_END = ~static_cast<uint64_t>(0);

}  // namespace

// The buffer holds MAX_RECORD_SIZE bytes, the bound write_quantum checks record_size against
// before it reads a record into it.
Tape_Agent::Tape_Agent() : param_(nullptr), tape_buffer_(new char[MAX_RECORD_SIZE]) { initialize(); }

Tape_Agent::~Tape_Agent() = default;

// Every counter and flag is reset and both state replies are zeroed; commission then sets the
// mover's defaults over the zeroed mover state, and tape_initialize's result is returned.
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
  stream_cut_ = false;
  rewound_after_write_ = false;
  log_message_id_ = 0;
  memset(&tape_state_, 0, sizeof tape_state_);
  memset(&mover_state_, 0, sizeof mover_state_);
  commission();
  return tape_initialize();
}

int Tape_Agent::commission() {
  init_mover_state();
  return 0;
}

int Tape_Agent::decommission(ndm_session* sess) {
  // The stream is closed before the mover is reset, so the next session starts from IDLE with no
  // stream.
  sess->plumb.image_stream.tape_close(sess);
  commission();
  return 0;
}

void Tape_Agent::init_mover_state() {
  memset(&mover_state_, 0, sizeof mover_state_);
  mover_state_.state = NDMP9_MOVER_STATE_IDLE;
  mover_state_.window_offset = 0;
  mover_state_.record_size = 10240;
  // The window starts with no limit, and tb_blockno_ says the tape buffer holds no record yet.
  mover_state_.window_length = NO_END;
  mover_window_end_ = NO_END;
  mover_want_pos_ = 0;
  tb_blockno_ = NO_END;
}

void Tape_Agent::mover_sync_state() {
  tape_sync_state();
  // tape_sync_state runs first, so the record number reported is the tape's current block number.
  mover_state_.record_num = tape_state_.blockno.value;
}

ndmp9_error Tape_Agent::mover_listen(ndmp9_mover_mode mode) {
  mover_state_.mode = mode;
  mover_state_.state = NDMP9_MOVER_STATE_LISTEN;
  mover_state_.halt_reason = NDMP9_MOVER_HALT_NA;
  mover_state_.pause_reason = NDMP9_MOVER_PAUSE_NA;
  return NDMP9_NO_ERR;
}

ndmp9_error Tape_Agent::mover_connect(ndm_session* sess, ndmp9_mover_mode mode) {
  // The old mode is kept so that a failed start can restore it.
  const ndmp9_mover_mode before = mover_state_.mode;
  mover_state_.mode = mode;
  const ndmp9_error error = mover_start_active(sess);
  // A stream that did not start leaves the mover as it was, never ACTIVE.
  if (error != NDMP9_NO_ERR) mover_state_.mode = before;
  return error;
}

int Tape_Agent::close_drain_limit_ms = CLOSE_DRAIN_LIMIT_MS;
void (*Tape_Agent::close_step_hook)(Close_Step) = nullptr;

void Tape_Agent::mover_close(ndm_session* sess) {
  // A halted mover has already closed its stream and set its reason; halting again would replace
  // that reason.
  if (is_mover_halt()) return;
  if (mover_state_.mode == NDMP9_MOVER_MODE_READ) {
    // The DMA's close does not make a backup's image whole: only the end
    // of the filer's stream does, once every byte before it is written.
    if (is_mover_active()) drain_stream(sess);
    if (is_mover_halt()) return;  // the stream's own end halted it
    // Reached when the drain ended with the mover still active or paused, for example on time-out;
    // mark_cut keeps an earlier cause if there was one.
    mark_cut("MOVER_CLOSE came before the end of the image stream");
    ACE_ERROR((LM_ERROR, "Mover closed before the end of the image stream, the image is cut\n"));
  }
  // Other modes close without marking the image cut, since note_halt does not cut for
  // CONNECT_CLOSED.
  mover_halt(sess, NDMP9_MOVER_HALT_CONNECT_CLOSED);
}

void Tape_Agent::mover_read(uint64_t offset, uint64_t length) {
  // write_quantum reads from mover_want_pos_ and counts bytes_left_to_read down to 0.
  mover_state_.seek_position = offset;
  mover_state_.bytes_left_to_read = length;
  mover_want_pos_ = offset;
}

ndmp9_error Tape_Agent::mover_can_proceed(bool will_write) {
  tape_sync_state();
  // The checks run in order: the tape is open, then it is writable, then no write follows a rewind
  // over written records.
  if (tape_state_.state != NDMP9_TAPE_STATE_OPEN) return NDMP9_DEV_NOT_OPEN_ERR;
  if (will_write && !is_writable()) return NDMP9_PERMISSION_ERR;
  if (will_write && rewound_after_write_) return NDMP9_ILLEGAL_STATE_ERR;
  return NDMP9_NO_ERR;
}

void Tape_Agent::note_halt(ndmp9_mover_halt_reason reason) {
  // Only the stream's orderly end makes the image whole; MOVER_STOP resets
  // the mover's state, so the mark stays until the next TAPE_OPEN.
  if (reason != NDMP9_MOVER_HALT_CONNECT_CLOSED) mark_cut("the mover halted with reason " + std::to_string(reason));
}

void Tape_Agent::mark_cut(const std::string& why) {
  if (stream_cut_) return;  // the first cause is the one to tell
  stream_cut_ = true;
  cut_why_ = why;
}

void Tape_Agent::mover_halt(ndm_session* sess, ndmp9_mover_halt_reason reason) {
  // The image is marked cut before the state changes; any pending change is dropped because the
  // halt supersedes it, and the stream is closed at once.
  note_halt(reason);
  mover_state_.state = NDMP9_MOVER_STATE_HALTED;
  mover_state_.halt_reason = reason;
  mover_state_.pause_reason = NDMP9_MOVER_PAUSE_NA;
  pending_change_after_drain_ = 0;
  mover_notify_pending_ = 1;
  sess->plumb.image_stream.tape_close(sess);
}

void Tape_Agent::mover_pause(ndmp9_mover_pause_reason reason) {
  mover_state_.state = NDMP9_MOVER_STATE_PAUSED;
  mover_state_.halt_reason = NDMP9_MOVER_HALT_NA;
  mover_state_.pause_reason = reason;
  // A direct pause also drops any pending change, and its notice goes out at the next
  // mover_send_notice.
  pending_change_after_drain_ = 0;
  mover_notify_pending_ = 1;
}

void Tape_Agent::mover_pending(ndmp9_mover_state state, ndmp9_mover_halt_reason halt,
                               ndmp9_mover_pause_reason pause) {
  // The notice flag is not set here, so the control agent hears nothing until write_quantum finds
  // the channel empty and calls mover_apply_pending.
  pending_mover_state_ = state;
  pending_mover_halt_reason_ = halt;
  pending_mover_pause_reason_ = pause;
  pending_change_after_drain_ = 1;
}

void Tape_Agent::mover_apply_pending() {
  // A pending halt marks the image cut by the same rule mover_halt uses.
  if (pending_mover_state_ == NDMP9_MOVER_STATE_HALTED) note_halt(pending_mover_halt_reason_);
  mover_state_.state = pending_mover_state_;
  mover_state_.halt_reason = pending_mover_halt_reason_;
  mover_state_.pause_reason = pending_mover_pause_reason_;
  pending_change_after_drain_ = 0;
  mover_notify_pending_ = 1;
}

void Tape_Agent::mover_active() {
  mover_state_.state = NDMP9_MOVER_STATE_ACTIVE;
  mover_state_.halt_reason = NDMP9_MOVER_HALT_NA;
  mover_state_.pause_reason = NDMP9_MOVER_PAUSE_NA;
  // Forgetting the buffered record makes the next write_quantum read its record again rather than
  // reuse tape_buffer_.
  tb_blockno_ = NO_END;
}

ndmp9_error Tape_Agent::mover_start_active(ndm_session* sess) {
  int chan_mode;
  // In a backup the mover reads the stream (READ), and in a restore it writes the stream (WRITE);
  // any other mode moves nothing.
  if (mover_state_.mode == NDMP9_MOVER_MODE_READ) {
    chan_mode = NDMCHAN_MODE_READ;
  } else if (mover_state_.mode == NDMP9_MOVER_MODE_WRITE) {
    chan_mode = NDMCHAN_MODE_WRITE;
  } else {
    ACE_ERROR((LM_ERROR, "Failed to mover_start_active, invalid mover_state.mode\n"));
    return NDMP9_ILLEGAL_ARGS_ERR;
  }
  // An ACTIVE mover on a stream that never started would wait for ever.
  if (const int rc = sess->plumb.image_stream.tape_start(chan_mode)) {
    ACE_ERROR((LM_ERROR, "Failed to mover_start_active, image stream did not start (%d)\n", rc));
    return NDMP9_CONNECT_ERR;
  }
  mover_active();
  return NDMP9_NO_ERR;
}

int Tape_Agent::mover_send_notice(ndm_session* sess) {
  // The flag is cleared before sending, so a notice whose send fails is not sent again, and a
  // state that is neither paused nor halted spends the flag without sending anything.
  if (!mover_notify_pending_) return 0;
  mover_notify_pending_ = 0;
  if (is_mover_pause()) return notify_mover_paused(sess);
  if (is_mover_halt()) return notify_mover_halted(sess);
  return 0;
}

namespace {

// The notice in the control connection's request buffer, sent on to the
// control agent.
ndmp_xa_buf* notice_buffer(ndm_session* sess, ndmp9_message message) {
  // Returns null without a control connection, and the caller then sends nothing.
  ndmconn* conn = sess->plumb.control;
  if (!conn) return nullptr;
  ndmp_xa_buf* xa = &conn->call_xa_buf;
  // The control connection's one request buffer is reused, so it is cleared to leave no field of
  // an earlier request behind.
  memset(xa, 0, sizeof *xa);
  xa->request.protocol_version = 9;
  xa->request.header.message = static_cast<ndmp0_message>(message);
  return xa;
}

}  // namespace

int Tape_Agent::post_error_text(ndm_session* sess, const char* text) {
  ndmconn* conn = sess->plumb.control;
  if (!conn) return -1;
  ndmp_xa_buf* xa = &conn->call_xa_buf;
  memset(xa, 0, sizeof *xa);
  // entry points at the caller's text, which must stay valid until the send is done.
  char* entry = const_cast<char*>(text);
  if (conn->protocol_version == 2) {
    // Version 2 has no log type: its LOG_LOG post is the one for errors.
    xa->request.protocol_version = 2;
    xa->request.header.message = static_cast<ndmp0_message>(NDMP2_LOG_LOG);
    xa->request.body.ndmp2_log_log_request_body.entry = entry;
  } else {
    xa->request.protocol_version = 9;
    xa->request.header.message = static_cast<ndmp0_message>(NDMP9_LOG_MESSAGE);
    ndmp9_log_message_request* post = &xa->request.body.ndmp9_log_message_request_body;
    post->log_type = NDMP9_LOG_ERROR;
    // Message ids count up from 1, reset only by initialize.
    post->message_id = ++log_message_id_;
    post->entry = entry;
    post->associated_message_sequence.valid = NDMP9_VALIDITY_INVALID;
  }
  xa->request.flags |= NDMNMB_FLAG_NO_FREE;  // the text is the caller's
  return ndma_send_to_control(sess, xa, sess->plumb.tape);
}

int Tape_Agent::notify_mover_halted(ndm_session* sess) {
  // A notice goes out only for a halted mover with a reason; otherwise the checks return -1 and
  // nothing is sent.
  if (BRT_CHECK_FAILED_IF(mover_state_.state, !=, NDMP9_MOVER_STATE_HALTED) ||
      BRT_CHECK_FAILED_IF(mover_state_.halt_reason, ==, NDMP9_MOVER_HALT_NA))
    return -1;
  ndmp_xa_buf* xa = notice_buffer(sess, NDMP9_NOTIFY_MOVER_HALTED);
  if (!xa) return -1;
  xa->request.body.ndmp9_notify_mover_halted_request_body.reason = mover_state_.halt_reason;
  // The send's result is not passed on, so 0 says only that the notice was built.
  ndma_send_to_control(sess, xa, sess->plumb.tape);
  return 0;
}

int Tape_Agent::notify_mover_paused(ndm_session* sess) {
  if (BRT_CHECK_FAILED_IF(mover_state_.state, !=, NDMP9_MOVER_STATE_PAUSED) ||
      BRT_CHECK_FAILED_IF(mover_state_.pause_reason, ==, NDMP9_MOVER_PAUSE_NA))
    return -1;
  ndmp_xa_buf* xa = notice_buffer(sess, NDMP9_NOTIFY_MOVER_PAUSED);
  if (!xa) return -1;
  xa->request.body.ndmp9_notify_mover_paused_request_body.reason = mover_state_.pause_reason;
  // seek_position tells the control agent the byte position the mover wants next.
  xa->request.body.ndmp9_notify_mover_paused_request_body.seek_position = mover_want_pos_;
  ndma_send_to_control(sess, xa, sess->plumb.tape);
  return 0;
}

}  // namespace ndmp
