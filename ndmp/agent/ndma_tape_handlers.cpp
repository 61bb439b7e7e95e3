// Handlers of the tape service: open, close, state and positioning of the
// simulated tape.
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "platform/storage/client_io_options.h"

// The request's mode picks the storage access: READ opens for reading, RDWR and RAW both open for
// writing, and any other mode is refused before tape_open runs.
int ndmp_sxa_tape_open(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmp9_tape_open_request *request = &xa->request.body.ndmp9_tape_open_request_body;
  // A name cut short by a NUL would open another device than the one sent.
  if (conn->recv_budget.cut_strings != 0)
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "device name holds a NUL");
  int access;
  switch (request->mode) {
    case NDMP9_TAPE_READ_MODE:
      access = Client_IO_Base::OPEN_READ;
      break;
    case NDMP9_TAPE_RDWR_MODE:
    case NDMP9_TAPE_RAW_MODE:
      access = Client_IO_Base::OPEN_WRITE;
      break;
    default:
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "tape_mode");
  }
  // An error from tape_open goes back to the client as it is.
  ndmp9_error error = sess->tape_acb.tape_open(request->device, access);
  if (error != NDMP9_NO_ERR) return ndma_dispatch_raise_error(sess, xa, conn, error, "tape_open");
  return 0;
}

// On a failed close the storage error is posted before the error reply goes out, so the control
// agent already holds the cause when it sees the refusal.
int ndmp_sxa_tape_close(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmp::Tape_Agent &ta = sess->tape_acb;
  ndmp9_error error = ta.tape_close();
  if (error != NDMP9_NO_ERR) {
    // The control agent's log is where an operator looks for the cause.
    if (!ta.storage_error().empty()) ta.post_error_text(sess, ta.storage_error().c_str());
    return ndma_dispatch_raise_error(sess, xa, conn, error, "tape_close");
  }
  return 0;
}

// Syncs the tape state, then copies it whole into the reply.
int ndmp_sxa_tape_get_state(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *) {
  sess->tape_acb.tape_sync_state();
  xa->reply.body.ndmp9_tape_get_state_reply_body = *sess->tape_acb.tape_state();
  return 0;
}

int ndmp_sxa_tape_mtio(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmp9_tape_mtio_request *request = &xa->request.body.ndmp9_tape_mtio_request_body;
  ndmp9_tape_mtio_reply *reply = &xa->reply.body.ndmp9_tape_mtio_reply_body;
  switch (request->tape_op) {
    case NDMP9_MTIO_FSF:
    case NDMP9_MTIO_BSF:
    case NDMP9_MTIO_FSR:
    case NDMP9_MTIO_BSR:
    case NDMP9_MTIO_REW:
    case NDMP9_MTIO_OFF:
    case NDMP9_MTIO_EOF:
      break;
    default:
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "tape_op");
  }
  // tape_op_ok learns only whether the operation is EOF, the one listed operation that writes
  // filemarks.
  ndmp9_error error = sess->tape_acb.tape_op_ok(request->tape_op == NDMP9_MTIO_EOF);
  if (error != NDMP9_NO_ERR) return ndma_dispatch_raise_error(sess, xa, conn, error, "!tape_op_ok");

  unsigned long resid = 0;
  // Once the checks pass, a failure of the operation itself is reported in reply->error, with
  // whatever tape_mtio leaves in resid (0 if untouched), and the handler still returns 0.
  reply->error = sess->tape_acb.tape_mtio(request->tape_op, request->count, &resid);
  reply->resid_count = resid;
  return 0;
}
