// The request dispatcher: tables, gates, translation to and from version 9,
// and the server connection's receive-dispatch-reply step.
#include "ndmp/agent/ndma_comm_dispatch.h"

#include <string.h>

#include "common/monotonic_clock.h"
#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"

namespace {

const unsigned short FLAGS_NONE = 0;
const unsigned short BEFORE_OPEN =
    NDM_DRT_FLAG_OK_NOT_CONNECTED | NDM_DRT_FLAG_OK_NOT_AUTHORIZED;
const unsigned short BEFORE_AUTH = NDM_DRT_FLAG_OK_NOT_AUTHORIZED;

// Notifications, log and file-history posts are never answered.
bool is_post(unsigned message) {
  unsigned family = message & ~0xffu;
  return family == 0x500 || family == 0x600 || family == 0x700;
}

}  // namespace

const char *ndma_session_tag(struct ndm_session *sess) {
  return sess->param.log_tag ? sess->param.log_tag : "???";
}

struct ndm_dispatch_request_table ndma_dispatch_request_table_v0[] = {
    {NDMP0_CONNECT_OPEN, BEFORE_OPEN, ndmp_sxa_connect_open},
    {NDMP0_CONNECT_CLOSE, BEFORE_OPEN, ndmp_sxa_connect_close},
    {NDMP0_NOTIFY_CONNECTED, FLAGS_NONE, ndmp_sxa_notify_connected},
    {0, 0, nullptr},
};

struct ndm_dispatch_request_table ndma_dispatch_request_table_v2[] = {
    {NDMP2_CONFIG_GET_BUTYPE_ATTR, BEFORE_AUTH, ndmp2_sxa_config_get_butype_attr},
    {NDMP2_LOG_LOG, FLAGS_NONE, ndmp2_sxa_log_log},
    {NDMP2_LOG_DEBUG, FLAGS_NONE, ndmp2_sxa_log_debug},
    {0, 0, nullptr},
};

// Every request of versions 3 and 4 goes through translation.
struct ndm_dispatch_request_table ndma_dispatch_request_table_v3[] = {
    {0, 0, nullptr},
};

struct ndm_dispatch_request_table ndma_dispatch_request_table_v4[] = {
    {0, 0, nullptr},
};

struct ndm_dispatch_request_table ndma_dispatch_request_table_v9[] = {
    {NDMP9_CONNECT_OPEN, BEFORE_OPEN, ndmp_sxa_connect_open},
    {NDMP9_CONNECT_CLIENT_AUTH, BEFORE_AUTH, ndmp_sxa_connect_client_auth},
    {NDMP9_CONNECT_CLOSE, BEFORE_AUTH, ndmp_sxa_connect_close},
    {NDMP9_CONNECT_SERVER_AUTH, BEFORE_AUTH, ndmp_sxa_connect_server_auth},
    {NDMP9_CONFIG_GET_HOST_INFO, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_CONFIG_GET_CONNECTION_TYPE, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_CONFIG_GET_AUTH_ATTR, BEFORE_AUTH, ndmp_sxa_config_get_auth_attr},
    {NDMP9_CONFIG_GET_BUTYPE_INFO, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_CONFIG_GET_FS_INFO, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_CONFIG_GET_TAPE_INFO, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_CONFIG_GET_SCSI_INFO, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_CONFIG_GET_SERVER_INFO, BEFORE_AUTH, ndmp_sxa_config_get_info},
    {NDMP9_TAPE_OPEN, FLAGS_NONE, ndmp_sxa_tape_open},
    {NDMP9_TAPE_CLOSE, FLAGS_NONE, ndmp_sxa_tape_close},
    {NDMP9_TAPE_GET_STATE, FLAGS_NONE, ndmp_sxa_tape_get_state},
    {NDMP9_TAPE_MTIO, FLAGS_NONE, ndmp_sxa_tape_mtio},
    {NDMP9_NOTIFY_DATA_HALTED, FLAGS_NONE, ndmp_sxa_notify_data_halted},
    {NDMP9_NOTIFY_CONNECTED, FLAGS_NONE, ndmp_sxa_notify_connected},
    {NDMP9_NOTIFY_MOVER_HALTED, FLAGS_NONE, ndmp_sxa_notify_mover_halted},
    {NDMP9_NOTIFY_MOVER_PAUSED, FLAGS_NONE, ndmp_sxa_notify_mover_paused},
    {NDMP9_NOTIFY_DATA_READ, FLAGS_NONE, ndmp_sxa_notify_data_read},
    {NDMP9_LOG_FILE, FLAGS_NONE, ndmp_sxa_log_file},
    {NDMP9_LOG_MESSAGE, FLAGS_NONE, ndmp_sxa_log_message},
    {NDMP9_FH_ADD_FILE, FLAGS_NONE, ndmp_sxa_fh_add_file},
    {NDMP9_FH_ADD_DIR, FLAGS_NONE, ndmp_sxa_fh_add_dir},
    {NDMP9_FH_ADD_NODE, FLAGS_NONE, ndmp_sxa_fh_add_node},
    {NDMP9_MOVER_GET_STATE, FLAGS_NONE, ndmp_sxa_mover_get_state},
    {NDMP9_MOVER_LISTEN, FLAGS_NONE, ndmp_sxa_mover_listen},
    {NDMP9_MOVER_CONTINUE, FLAGS_NONE, ndmp_sxa_mover_continue},
    {NDMP9_MOVER_ABORT, FLAGS_NONE, ndmp_sxa_mover_abort},
    {NDMP9_MOVER_STOP, FLAGS_NONE, ndmp_sxa_mover_stop},
    {NDMP9_MOVER_SET_WINDOW, FLAGS_NONE, ndmp_sxa_mover_set_window},
    {NDMP9_MOVER_READ, FLAGS_NONE, ndmp_sxa_mover_read},
    {NDMP9_MOVER_CLOSE, FLAGS_NONE, ndmp_sxa_mover_close},
    {NDMP9_MOVER_SET_RECORD_SIZE, FLAGS_NONE, ndmp_sxa_mover_set_record_size},
    {0, 0, nullptr},
};

struct ndm_dispatch_version_table ndma_dispatch_version_table[] = {
    {0, ndma_dispatch_request_table_v0},
    {2, ndma_dispatch_request_table_v2},
    {3, ndma_dispatch_request_table_v3},
    {4, ndma_dispatch_request_table_v4},
    {9, ndma_dispatch_request_table_v9},
    {-1, nullptr},
};

struct ndm_dispatch_request_table *ndma_drt_lookup(struct ndm_dispatch_version_table *table,
                                                   unsigned version, unsigned message) {
  for (; table->protocol_version >= 0; table++) {
    if ((unsigned)table->protocol_version != version) continue;
    for (ndm_dispatch_request_table *row = table->dispatch_request_table; row->message; row++)
      if (row->message == message) return row;
    return nullptr;
  }
  return nullptr;
}

namespace {

// Runs the handler on the version 9 form of the request and brings its
// reply back. The caller's reply is prefilled; refusals go in its header.
void dispatch_translated(ndm_session *sess, ndmp_xa_buf *xa, ndmconn *conn,
                         const reqrep_xlate *xlate, ndm_dispatch_request_fn *handler) {
  ndmp_xa_buf x9;
  memset(&x9, 0, sizeof x9);
  x9.request.header = xa->request.header;
  x9.request.header.message = static_cast<ndmp0_message>(xlate->v9_message);
  x9.request.protocol_version = 9;
  x9.reply.header = xa->reply.header;
  x9.reply.header.message = static_cast<ndmp0_message>(xlate->v9_message);
  x9.reply.protocol_version = 9;
  x9.reply.flags = xa->reply.flags;

  // A received record's translation is charged to its budget, so that a
  // small record cannot grow without bound; a request handed over in
  // process was never received and has none. A failed translation leaves
  // nothing behind.
  ndmp_alloc_budget *budget = conn->recv_budget.record_bytes ? &conn->recv_budget : nullptr;
  const ndmp_xdr_message_table *xmt9 = ndmp_xmt_lookup(9, xlate->v9_message);
  if (xmt9 == nullptr ||
      ndmp_translate_within(xlate->request_xto9, &xa->request.body, &x9.request.body,
                            xmt9->xdr_request, sizeof x9.request.body, budget) < 0) {
    xa->reply.header.error = NDMP0_UNDEFINED_ERR;
    return;
  }
  // Both replies own what is put in them; a handler that fills its reply
  // from static storage marks it not owned again.
  x9.reply.flags &= ~NDMNMB_FLAG_NO_FREE;
  xa->reply.flags &= ~NDMNMB_FLAG_NO_FREE;

  int rc = handler(sess, &x9, conn);
  ndmnmb_free(&x9.request);
  if (rc < 0) {
    ndmnmb_free(&x9.reply);
    xa->reply.header.error = NDMP0_NOT_SUPPORTED_ERR;
    return;
  }

  int xrc = xlate->reply_9tox(&x9.reply.body, &xa->reply.body);
  xa->reply.flags |= x9.reply.flags & NDMNMB_FLAG_NO_SEND;
  ndmnmb_free(&x9.reply);
  if (xrc < 0) {
    ndmnmb_free(&xa->reply);
    xa->reply.header.error = NDMP0_UNDEFINED_ERR;
  }
}

}  // namespace

int ndma_dispatch_request(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                          struct ndmconn *conn) {
  ndmp_msg_buf *request = &xa->request;
  ndmp_msg_buf *reply = &xa->reply;
  unsigned version = request->protocol_version;
  unsigned message = request->header.message;

  memset(reply, 0, sizeof *reply);
  reply->protocol_version = request->protocol_version;
  reply->flags = NDMNMB_FLAG_NO_FREE;
  reply->header.message_type = NDMP0_MESSAGE_REPLY;
  reply->header.message = request->header.message;
  reply->header.reply_sequence = request->header.sequence;
  reply->header.error = NDMP0_NO_ERR;
  if (is_post(message)) reply->flags |= NDMNMB_FLAG_NO_SEND;

  // The body of such a request was never decoded, or decoded as a reply.
  if (request->header.error != NDMP0_NO_ERR ||
      request->header.message_type != NDMP0_MESSAGE_REQUEST ||
      (unsigned)(unsigned char)conn->protocol_version != version) {
    reply->header.error = NDMP0_UNDEFINED_ERR;
    return 0;
  }

  if (!sess->conn_open && message != NDMP0_CONNECT_OPEN)
    connect_open_common(sess, conn, conn->protocol_version);

  const reqrep_xlate *xlate = nullptr;
  ndm_dispatch_request_table *drt = ndma_drt_lookup(ndma_dispatch_version_table, version, message);
  if (drt == nullptr) {
    if (const reqrep_xlate *table = reqrep_xlate_lookup_version(version))
      xlate = ndmp_reqrep_by_vx(table, message);
    // A version 9 body without a row of its own (SCSI_SET_TARGET,
    // SCSI_RESET_BUS) has no handler either: it is refused before it is
    // translated.
    if (xlate) drt = ndma_drt_lookup(ndma_dispatch_version_table, 9, xlate->v9_message);
  }
  if (drt == nullptr) {
    reply->header.error = NDMP0_NOT_SUPPORTED_ERR;
    return 0;
  }
  if (!sess->conn_open && !(drt->flags & NDM_DRT_FLAG_OK_NOT_CONNECTED)) {
    reply->header.error = NDMP0_PERMISSION_ERR;
    return 0;
  }
  if (!sess->conn_authorized && !(drt->flags & NDM_DRT_FLAG_OK_NOT_AUTHORIZED)) {
    reply->header.error = NDMP0_NOT_AUTHORIZED_ERR;
    return 0;
  }

  if (xlate) {
    dispatch_translated(sess, xa, conn, xlate, drt->dispatch_request);
  } else if (drt->dispatch_request(sess, xa, conn) < 0) {
    reply->header.error = NDMP0_NOT_SUPPORTED_ERR;
  }
  return 0;
}

int ndma_dispatch_raise_error(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                              struct ndmconn *conn, ndmp9_error err, const char *why) {
  if (why) {
    ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_ERROR, "op=%s err=%s why=%s",
                 ndmp_message_to_str(conn->protocol_version, xa->request.header.message),
                 ndmp9_error_to_str(err), why);
  }
  ndmnmb_set_reply_error(&xa->reply, err);
  return 1;
}

namespace {

// A request that was not decoded (its message has no codec in the
// connection's version, or its body is bad): a header-only refusal with
// `error`, unless it is a post, which is never answered. The peer is never
// left waiting for a reply that will not come.
int answer_undecoded(ndm_session *sess, ndmconn *conn, ndmp0_error error) {
  const ndmp0_header &got = conn->unknown_header;
  if (got.message_type != NDMP0_MESSAGE_REQUEST) return 0;
  // Like any first request, it opens the session.
  if (!sess->conn_open) connect_open_common(sess, conn, conn->protocol_version);
  if (is_post(got.message)) return 0;
  ndmp_msg_buf reply;
  memset(&reply, 0, sizeof reply);
  reply.protocol_version = (unsigned char)conn->protocol_version;
  reply.flags = NDMNMB_FLAG_NO_FREE;
  reply.header.message_type = NDMP0_MESSAGE_REPLY;
  reply.header.message = got.message;
  reply.header.reply_sequence = got.sequence;
  reply.header.error = error;
  if (error == NDMP0_XDR_DECODE_ERR)
    ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_WARNING, "Request %s did not decode",
                 ndmp_message_to_str(conn->protocol_version, got.message));
  return ndmconn_send_nmb(conn, &reply);
}

// Dispatches a received request and sends its reply unless it is not to
// be sent. The caller frees the request.
int dispatch_and_answer(ndm_session *sess, ndmp_xa_buf *xa, ndmconn *conn) {
  ndma_dispatch_request(sess, xa, conn);
  int rc = 0;
  if (!(xa->reply.flags & NDMNMB_FLAG_NO_SEND)) rc = ndmconn_send_nmb(conn, &xa->reply);
  ndmnmb_free(&xa->reply);
  return rc;
}

// A header that carries an error came without a body, perhaps of a message
// no codec knows: nothing to free.
void free_received(ndmp_msg_buf *msg) {
  if (msg->header.error == NDMP0_NO_ERR) ndmnmb_free(msg);
}

}  // namespace

int ndma_dispatch_conn(struct ndm_session *sess, struct ndmconn *conn) {
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  int rc = ndmconn_recv_nmb(conn, &xa.request);
  // Whatever came, the peer is there: the session loop's idle limit counts from it.
  if (rc >= 0) conn->received_ms = monotonic_now_ms();
  if (rc == 1) return answer_undecoded(sess, conn, NDMP0_NOT_SUPPORTED_ERR);
  if (rc == 2) return answer_undecoded(sess, conn, NDMP0_XDR_DECODE_ERR);
  if (rc != 0) {
    free_received(&xa.request);
    return rc;
  }
  // A reply that no request of ours asked for is not answered either.
  if (xa.request.header.message_type != NDMP0_MESSAGE_REQUEST) {
    free_received(&xa.request);
    return 0;
  }
  rc = dispatch_and_answer(sess, &xa, conn);
  free_received(&xa.request);
  return rc;
}

void ndma_dispatch_ctrl_unexpected(struct ndmconn *conn, struct ndmp_msg_buf *nmb) {
  ndm_session *sess = static_cast<ndm_session *>(conn->context);
  if (sess == nullptr) return;
  if (nmb->header.message_type == NDMP0_MESSAGE_REPLY) {
    ndm_ace_logf(&sess->param.log, conn->chan.name, LM_WARNING,
                 "Unexpected message -- probably reply w/ wrong reply_sequence");
    return;
  }
  // The request stays the caller's to free.
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  xa.request = *nmb;
  ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_INFO, "Async request %s",
               ndmp_message_to_str(nmb->protocol_version, nmb->header.message));
  dispatch_and_answer(sess, &xa, conn);
}
