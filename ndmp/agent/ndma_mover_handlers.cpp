// Handlers of the mover: state, listening for the filer's image stream,
// pauses, halts, the window and the record size.
#include <stdint.h>

#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/core/ndmp_enum_str.h"

namespace {

// The largest 64-bit value: as a window length it stands for a window with no end, and it is then
// also the window's end.
const uint64_t ALL_ONES = ~static_cast<uint64_t>(0);

}  // namespace

// Syncs the mover state first, so the reply copies the tape agent's state as it is now; the whole
// state structure goes into the reply body.
int ndmp_sxa_mover_get_state(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *) {
  sess->tape_acb.mover_sync_state();
  xa->reply.body.ndmp9_mover_get_state_reply_body = *sess->tape_acb.mover_state();
  return 0;
}

// Checks run in a fixed order, each refusing with its own error: mode, address type, idle mover,
// whether the mover may proceed, then the image stream's audit. Only after all of them pass does
// the stream listen, writing its address into the mover state, and the mover enter listening; that
// address is what the reply returns.
int ndmp_sxa_mover_listen(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmp::Tape_Agent &ta = sess->tape_acb;
  ndmp9_mover_listen_request *request = &xa->request.body.ndmp9_mover_listen_request_body;
  ndmp9_mover_listen_reply *reply = &xa->reply.body.ndmp9_mover_listen_reply_body;

  ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_INFO,
               "mover_listen_common() addr_type=%s mode=%s",
               ndmp9_addr_type_to_str(request->addr_type), ndmp9_mover_mode_to_str(request->mode));

  bool will_write;  // to the tape: the mover reads the image stream
  switch (request->mode) {
    case NDMP9_MOVER_MODE_READ:
      will_write = true;
      break;
    case NDMP9_MOVER_MODE_WRITE:
      will_write = false;
      break;
    default:
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "mover_mode");
  }
  switch (request->addr_type) {
    case NDMP9_ADDR_LOCAL:
    case NDMP9_ADDR_TCP:
      break;
    default:
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "mover_addr_type");
  }
  if (!ta.is_mover_idle())
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR, "mover_state !IDLE");
  // mover_can_proceed is told whether the mover will write the tape; any error it returns reaches
  // the client unchanged.
  ndmp9_error error = ta.mover_can_proceed(will_write);
  if (error != NDMP9_NO_ERR)
    return ndma_dispatch_raise_error(sess, xa, conn, error, "!mover_can_proceed");

  // Both stream calls write the cause of a refusal here, and it becomes the error text.
  char why[ndmp::NDMIS_WHY_SIZE] = "";
  ndmp::Image_Stream &stream = sess->plumb.image_stream;
  error = stream.audit_tape_listen(sess, request->addr_type, why);
  if (error != NDMP9_NO_ERR) return ndma_dispatch_raise_error(sess, xa, conn, error, why);
  error = stream.tape_listen(sess, request->addr_type, &ta.mover_state()->data_connection_addr, why);
  if (error != NDMP9_NO_ERR) return ndma_dispatch_raise_error(sess, xa, conn, error, why);
  error = ta.mover_listen(request->mode);
  if (error != NDMP9_NO_ERR) return ndma_dispatch_raise_error(sess, xa, conn, error, "!mover_listen");

  reply->data_connection_addr = ta.mover_state()->data_connection_addr;
  ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_INFO, "mover_listen_common() port=%d",
               (int)reply->data_connection_addr.ndmp9_addr_u.tcp_addr.port);
  return 0;
}

// Allowed only from a pause; the mover may go on when the tape allows it, with READ mode meaning
// the mover writes the tape, as in listen.
int ndmp_sxa_mover_continue(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                            struct ndmconn *conn) {
  ndmp::Tape_Agent &ta = sess->tape_acb;
  if (!ta.is_mover_pause())
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR, "mover_state !PAUSED");
  ndmp9_error error = ta.mover_can_proceed(ta.mover_state()->mode == NDMP9_MOVER_MODE_READ);
  if (error != NDMP9_NO_ERR)
    return ndma_dispatch_raise_error(sess, xa, conn, error, "!mover_can_proceed");
  ta.mover_continue();
  return 0;
}

// Which states allow an abort is decided by mover_can_abort, not here.
int ndmp_sxa_mover_abort(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  if (!sess->tape_acb.mover_can_abort())
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR, "mover_state");
  sess->tape_acb.mover_abort(sess);
  return 0;
}

// A stop is accepted only from the halted state.
int ndmp_sxa_mover_stop(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  if (!sess->tape_acb.is_mover_halt())
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR, "mover_state !HALTED");
  sess->tape_acb.mover_stop();
  return 0;
}

// Version 4 and later accept a window while IDLE or PAUSED, older versions while LISTEN or PAUSED.
// The offset, and a bounded length, must be whole records, and offset plus length must fit in 64
// bits; the mover gets the length as sent together with the computed end.
int ndmp_sxa_mover_set_window(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                              struct ndmconn *conn) {
  ndmp::Tape_Agent &ta = sess->tape_acb;
  ndmp9_mover_set_window_request *request = &xa->request.body.ndmp9_mover_set_window_request_body;
  ta.mover_sync_state();

  if (conn->protocol_version > 3) {
    if (!ta.is_mover_idle() && !ta.is_mover_pause())
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR,
                                       "mover_state !IDLE/PAUSED");
  } else if (!ta.is_mover_listen() && !ta.is_mover_pause()) {
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR,
                                     "mover_state !LISTEN/PAUSED");
  }

  const uint64_t record_size = ta.mover_state()->record_size;
  const uint64_t offset = request->offset;
  const uint64_t length = request->length;
  if (offset % record_size != 0)
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "off !record_size");

  // A length of ALL_ONES skips the record and room checks and keeps this open end; otherwise, for
  // example, record size 10240, offset 20480 and length 10240 give an end of 30720.
  uint64_t end = ALL_ONES;  // a window to the end
  if (length != ALL_ONES) {
    if (length % record_size != 0)
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "len !record_size");
    // The room above offset, in whole records; offset + length never wraps.
    const uint64_t room = (ALL_ONES - offset) / record_size * record_size;
    if (length > room)
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "length too long");
    end = offset + length;
  }
  ta.mover_set_window(offset, length, end);
  return 0;
}

// Reading needs an ACTIVE mover in WRITE mode, which by listen's mapping reads the tape, on a TCP
// connection, with no bytes left from an earlier read; the first failing condition, in that order,
// names the error.
int ndmp_sxa_mover_read(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmp::Tape_Agent &ta = sess->tape_acb;
  ndmp9_mover_read_request *request = &xa->request.body.ndmp9_mover_read_request_body;
  ta.mover_sync_state();
  const ndmp9_mover_get_state_reply *state = ta.mover_state();

  const char *why = nullptr;
  if (!ta.is_mover_active())
    why = "mover_state !ACTIVE";
  else if (state->bytes_left_to_read > 0)
    why = "byte_left_to_read";
  else if (state->data_connection_addr.addr_type != NDMP9_ADDR_TCP)
    why = "mover_addr !TCP";
  else if (state->mode != NDMP9_MOVER_MODE_WRITE)
    why = "mover_mode !WRITE";
  if (why) return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR, why);

  // Offset and length pass to mover_read without checks here.
  ta.mover_read(request->offset, request->length);
  return 0;
}

// Any state but IDLE can be closed; mover_close gets the session.
int ndmp_sxa_mover_close(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  if (sess->tape_acb.is_mover_idle())
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR, "mover_state IDLE");
  sess->tape_acb.mover_close(sess);
  return 0;
}

// Allowed only while IDLE or PAUSED, for a size from 1 to MAX_RECORD_SIZE that divides the current
// window offset.
int ndmp_sxa_mover_set_record_size(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                   struct ndmconn *conn) {
  ndmp::Tape_Agent &ta = sess->tape_acb;
  unsigned long size = xa->request.body.ndmp9_mover_set_record_size_request_body.record_size;
  ta.mover_sync_state();
  if (!ta.is_mover_idle() && !ta.is_mover_pause())
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_STATE_ERR,
                                     "mover_state !IDLE/PAUSED");
  // Zero is refused here, so the modulo below never divides by 0. With a window offset of 20480, a
  // size of 10240 passes the checks below but 8192 leaves 4096 and is refused.
  if (size < 1 || size > ndmp::Tape_Agent::MAX_RECORD_SIZE)
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "!ok_tape_rec_len");
  // The window starts on a record: positions within it are counted in
  // records from there.
  if (ta.mover_state()->window_offset % size != 0)
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "window_offset !record_size");
  ta.mover_set_record_size(size);
  return 0;
}
