// The control agent's call hook: version 9 requests go out in the
// connection's version, a resident peer is served in-process, and a
// nonzero result is told in the log.
#include <string.h>

#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"

namespace {

// err goes into the reply header and into last_header_error. -2 is the result that ndma_tattle
// logs as an agent error.
int refuse_call(ndmconn *conn, ndmp_xa_buf *xa, ndmp0_error err) {
  xa->reply.header.error = err;
  conn->last_header_error = static_cast<ndmp9_error>(err);
  return -2;
}

// Refused before anything went out: a version 9 reply with the error in
// its header alone.
int refuse_unsent(ndmconn *conn, ndmp_xa_buf *xa, ndmp0_error err) {
  // Nothing was sent, so no reply body exists and the reply is wiped. Only the request's message
  // number is echoed, so the caller sees which request was refused.
  memset(&xa->reply, 0, sizeof xa->reply);
  xa->reply.protocol_version = 9;
  xa->reply.header.message_type = NDMP0_MESSAGE_REPLY;
  xa->reply.header.message = xa->request.header.message;
  return refuse_call(conn, xa, err);
}

int call_resident(ndmconn *conn, ndmp_xa_buf *xa) {
  // The request is served in-process by the dispatcher instead of being sent. The last_* fields
  // start out invalid for this call.
  ndm_session *sess = static_cast<ndm_session *>(conn->context);
  conn->last_message = xa->request.header.message;
  conn->last_call_status = -1;
  conn->last_header_error = NDMP9_INVALID;
  conn->last_reply_error = NDMP9_INVALID;

  // Without a session there is nothing to dispatch to; the result is whatever ndmconn_set_err_msg
  // returns.
  if (sess == nullptr) return ndmconn_set_err_msg(conn, "no-session");

  xa->request.header.message_type = NDMP0_MESSAGE_REQUEST;
  // Request and reply each take the next sequence number in turn. For example, a connection at 7
  // gives the request 7 and the reply 8, and moves on to 9.
  xa->request.header.sequence = conn->next_sequence++;
  ndmconn_snoop_nmb(conn, &xa->request, "Send");
  int rc = ndma_dispatch_request(sess, xa, conn);
  xa->reply.header.sequence = conn->next_sequence++;
  // A reply flagged NO_SEND is left out of the snoop log.
  if (!(xa->reply.flags & NDMNMB_FLAG_NO_SEND)) ndmconn_snoop_nmb(conn, &xa->reply, "Recv");
  // A nonzero dispatcher result passes through unchanged, with the header and reply errors still
  // invalid.
  if (rc != 0) return rc;

  // The results follow the remote call's convention: -2 for a header error, 1 for an error in the
  // reply body, 0 for success.
  if (xa->reply.header.error != NDMP0_NO_ERR) {
    conn->last_header_error = static_cast<ndmp9_error>(xa->reply.header.error);
    return -2;
  }
  conn->last_header_error = NDMP9_NO_ERR;
  conn->last_reply_error = ndmnmb_get_reply_error(&xa->reply);
  return conn->last_reply_error != NDMP9_NO_ERR ? 1 : 0;
}

int call_remote(ndmconn *conn, ndmp_xa_buf *xa) {
  int rc = ndmconn_call(conn, xa);
  // A reply that arrives more than time_limit seconds after its send is still a success but is
  // reported as 2, so ndma_tattle warns of it. For example, a limit of 30 with 31000 ms elapsed
  // gives 2. A limit of zero turns the check off.
  if (rc == 0 && conn->time_limit > 0 && conn->received_ms > conn->sent_ms &&
      conn->received_ms - conn->sent_ms > conn->time_limit * 1000LL)
    rc = 2;
  return rc;
}

int call_as_is(ndmconn *conn, ndmp_xa_buf *xa) {
  return conn->conn_type == NDMCONN_TYPE_RESIDENT ? call_resident(conn, xa) : call_remote(conn, xa);
}

}  // namespace

int ndma_call_no_tattle(struct ndmconn *conn, struct ndmp_xa_buf *arg_xa) {
  // Requests in any version other than 9 go out unchanged.
  if (arg_xa->request.protocol_version != 9) return call_as_is(conn, arg_xa);

  unsigned v9_message = arg_xa->request.header.message;
  // A version 9 request is translated into the connection's version. A missing table for that
  // version, or a missing entry for the message, refuses it as not supported before anything is
  // sent.
  const reqrep_xlate *table = reqrep_xlate_lookup_version(conn->protocol_version);
  const reqrep_xlate *xlate = table ? ndmp_reqrep_by_v9(table, v9_message) : nullptr;
  // Without a version 9 codec the reply could not be freed by its owner.
  if (xlate == nullptr || ndmp_xmt_lookup(9, v9_message) == nullptr)
    return refuse_unsent(conn, arg_xa, NDMP0_NOT_SUPPORTED_ERR);

  // A scratch exchange carries the translated request and the reply in the connection's version;
  // the caller's buffer receives only the reply translated back.
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  xa.request.header = arg_xa->request.header;
  xa.request.header.message = static_cast<ndmp0_message>(xlate->vx_message);
  xa.request.protocol_version = (unsigned char)conn->protocol_version;
  // If translation fails, whatever it built is freed, and the request is refused without being
  // sent.
  if (xlate->request_9tox(&arg_xa->request.body, &xa.request.body) < 0) {
    ndmnmb_free(&xa.request);
    return refuse_unsent(conn, arg_xa, NDMP0_NOT_SUPPORTED_ERR);
  }

  int rc = call_as_is(conn, &xa);

  // A reply body came only with these results; the header always crosses.
  bool has_body = (rc == 0 || rc == 1 || rc == 2) && xa.reply.header.error == NDMP0_NO_ERR;
  // xrc stays 0 when no body came, so only the header is passed on.
  int xrc = has_body ? xlate->reply_xto9(&xa.reply.body, &arg_xa->reply.body) : 0;
  arg_xa->reply.header = xa.reply.header;
  arg_xa->reply.header.message = static_cast<ndmp0_message>(v9_message);  // so that its owner frees it with its codec
  arg_xa->reply.flags = xa.reply.flags & ~NDMNMB_FLAG_NO_FREE;
  arg_xa->reply.protocol_version = 9;
  // Both scratch messages are freed whatever the result; the caller's request is left untouched.
  ndmnmb_free(&xa.request);
  ndmnmb_free(&xa.reply);
  // A reply that cannot be translated back is freed and becomes an undefined error, replacing the
  // call's own result.
  if (xrc < 0) {
    ndmnmb_free(&arg_xa->reply);
    rc = refuse_call(conn, arg_xa, NDMP0_UNDEFINED_ERR);
  }
  return rc;
}

int ndma_call(struct ndmconn *conn, struct ndmp_xa_buf *xa) {
  int rc = ndma_call_no_tattle(conn, xa);
  // Any nonzero result is logged, including the late-reply 2.
  if (rc) ndma_tattle(conn, xa, rc);
  return rc;
}

int ndma_send_to_control(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                         struct ndmconn *from_conn) {
  ndmconn *conn = sess->plumb.control;
  // With a resident control connection, a message that came in on from_conn goes back out on
  // from_conn; otherwise it goes to the control connection.
  if (from_conn && conn && conn->conn_type == NDMCONN_TYPE_RESIDENT) conn = from_conn;
  if (conn == nullptr) return -1;
  return ndma_call(conn, xa);
}

int ndma_tattle(struct ndmconn *conn, struct ndmp_xa_buf *xa, int rc) {
  ndm_session *sess = static_cast<ndm_session *>(conn->context);
  // The session's log is preferred, then the connection's snoop log; with neither, nothing is
  // logged and 0 is returned.
  ndmlog *log = sess ? &sess->param.log : conn->snoop_log;
  if (log == nullptr) return 0;
  const char *tag = conn->chan.name;
  int version = conn->protocol_version;
  const char *msg = ndmp_message_to_str(version, xa->request.header.message);

  switch (rc) {
    case 0:
      ndm_ace_logf(log, tag, LM_INFO, " ?OK %s", msg);
      break;
    case 1: {
      // The body's error as the connection's version numbers it.
      ndmp_msg_buf scratch;
      memset(&scratch, 0, sizeof scratch);
      scratch.header = xa->reply.header;
      scratch.protocol_version = (unsigned char)version;
      ndmnmb_set_reply_error(&scratch, ndmnmb_get_reply_error(&xa->reply));
      ndm_ace_logf(log, tag, LM_ERROR, " ERR %s  %s", msg,
                   ndmp_error_to_str(version, ndmnmb_get_reply_error_raw(&scratch)));
      break;
    }
    case 2:
      ndm_ace_logf(log, tag, LM_WARNING, " REPLY LATE %s, took %d seconds", msg,
                   (int)((conn->received_ms - conn->sent_ms) / 1000));
      break;
    case -2:
      ndm_ace_logf(log, tag, LM_ERROR, " ERR-AGENT %s  %s", msg,
                   ndmp_error_to_str(version, xa->reply.header.error));
      break;
    // Any other result logs the connection's stored error message.
    default:
      ndm_ace_logf(log, tag, LM_ERROR, " ERR-CONN %s  %s", msg, ndmconn_get_err_msg(conn));
      break;
  }
  return 0;
}
