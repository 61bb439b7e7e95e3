// Life of a connection, and its messages: one XDR record each, calls that
// wait for the matching reply.
#include "ndmp/core/ndmconn.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "brt/check_macros.h"
#include "common/monotonic_clock.h"
#include "ndmp/core/ndmconn_internal.h"
#include "ndmp/core/ndmp_xmt.h"

ndmconn* ndmconn_initialize(ndmconn* aconn, const char* name) {
  ndmconn* conn = aconn;
  // Without caller storage the connection is allocated here, and was_allocated lets
  // ndmconn_destruct free only what was allocated here.
  if (conn == nullptr) {
    conn = static_cast<ndmconn*>(malloc(sizeof *conn));
    if (conn == nullptr) return nullptr;
  }
  memset(conn, 0, sizeof *conn);
  conn->was_allocated = aconn == nullptr;
  ndmchan_initialize(&conn->chan, name ? name : "#?");
  // Sequence numbers start at 1; ndmconn_xdr_nmb stamps each sent message with the next one.
  conn->next_sequence = 1;
  if (ndmconn_record_create(conn) != 0) {
    // Caller storage is left to the caller; only an allocation made here is released.
    if (conn->was_allocated) free(conn);
    return nullptr;
  }
  conn->unexpected = ndmconn_unexpected;
  conn->call = ndmconn_call;
  conn->time_limit = 0;
  conn->stall_limit_ms = NDMCONN_STALL_LIMIT_MS;
  conn->record_limit_ms = NDMCONN_RECORD_LIMIT_MS;
  conn->reply_limit_ms = -1;
  conn->connect_limit_ms = -1;
  conn->cancel_fd = -1;
  return conn;
}

void ndmconn_destruct(ndmconn* conn) {
  // A null connection is accepted, so cleanup paths need no test of their own.
  if (conn == nullptr) return;
  if (conn->chan.fd >= 0) {
    close(conn->chan.fd);
    conn->chan.fd = -1;
  }
  if (conn->xdrs_initialized) {
    xdr_destroy(&conn->xdrs);
    conn->xdrs_initialized = false;
  }
  if (conn->was_allocated) free(conn);
}

int ndmconn_fileno(ndmconn* conn) { return conn->chan.fd; }

int ndmconn_abort(ndmconn*) { return 0; }

int ndmconn_close(ndmconn*) { return 0; }

int ndmconn_call(ndmconn* conn, ndmp_xa_buf* xa) {
  // The last_* fields are reset first so that a failure describes this call, not the one before.
  conn->last_message = xa->request.header.message;
  conn->last_call_status = -1;
  conn->last_header_error = NDMP9_INVALID;
  conn->last_reply_error = NDMP9_INVALID;

  // A request coded in a version other than the connection's is refused before anything is sent.
  if (xa->request.protocol_version != conn->protocol_version)
    return ndmconn_set_err_msg(conn, "protocol-version-mismatch");
  const ndmp_xdr_message_table* row =
      ndmp_xmt_lookup(xa->request.protocol_version, xa->request.header.message);
  if (row == nullptr) return ndmconn_set_err_msg(conn, "no-xdr-found");

  xa->request.header.message_type = NDMP0_MESSAGE_REQUEST;
  // A message without a reply routine is only sent, and the send's result is returned.
  if (row->xdr_reply == nullptr) return ndmconn_send_nmb(conn, &xa->request);

  if (ndmconn_exchange_nmb(conn, &xa->request, &xa->reply) != 0)
    return ndmconn_set_err_msg(conn, "exchange-failed");
  if (xa->reply.header.message != xa->request.header.message)
    return ndmconn_set_err_msg(conn, "msg-mismatch");

  // Results: -2 when the reply header carries an error, 1 when the reply body does, 0 otherwise;
  // the decoded reply stays in xa in every case.
  conn->last_header_error = static_cast<ndmp9_error>(xa->reply.header.error);
  if (conn->last_header_error != NDMP9_NO_ERR) {
    conn->last_call_status = -2;
    ndmconn_set_err_msg(conn, "reply-error-hdr");
    return -2;
  }
  conn->last_reply_error = ndmnmb_get_reply_error(&xa->reply);
  if (conn->last_reply_error != NDMP9_NO_ERR) {
    conn->last_call_status = 1;
    ndmconn_set_err_msg(conn, "reply-error");
    return 1;
  }
  return 0;
}

int ndmconn_exchange_nmb(ndmconn* conn, ndmp_msg_buf* request_nmb, ndmp_msg_buf* reply_nmb) {
  if (int rc = ndmconn_send_nmb(conn, request_nmb)) return rc;
  // received_ms is zeroed before the wait, so it stays 0 unless a matching reply arrives.
  conn->received_ms = 0;
  conn->sent_ms = monotonic_now_ms();
  for (;;) {
    if (int rc = ndmconn_recv_nmb(conn, reply_nmb)) return rc;
    // Only a reply naming this request's sequence ends the wait; anything else goes to the
    // unexpected handler and is dropped.
    if (reply_nmb->header.message_type == NDMP0_MESSAGE_REPLY &&
        reply_nmb->header.reply_sequence == request_nmb->header.sequence) {
      conn->received_ms = monotonic_now_ms();
      return 0;
    }
    (*conn->unexpected)(conn, reply_nmb);
    ndmnmb_free(reply_nmb);
  }
}

int ndmconn_send_nmb(ndmconn* conn, ndmp_msg_buf* nmb) {
  return ndmconn_xdr_nmb(conn, nmb, XDR_ENCODE);
}

int ndmconn_recv_nmb(ndmconn* conn, ndmp_msg_buf* nmb) {
  // The body's decoder is chosen by version, so the buffer is cleared and given the connection's
  // version first.
  memset(nmb, 0, sizeof *nmb);
  nmb->protocol_version = static_cast<unsigned char>(conn->protocol_version);
  return ndmconn_xdr_nmb(conn, nmb, XDR_DECODE);
}

void ndmconn_unexpected(ndmconn*, ndmp_msg_buf* nmb) { ndmnmb_free(nmb); }

namespace {

// Header and body of one message, once the stream is at its record.
int code_message(ndmconn* conn, ndmp_msg_buf* nmb, xdrproc_t body) {
  XDR* xdrs = &conn->xdrs;
  bool encode = xdrs->x_op == XDR_ENCODE;
  if (!xdr_ndmp0_header(xdrs, &nmb->header)) {
    if (encode) {
      ndmconn_record_discard_output(conn);
      return ndmconn_set_err_msg(conn, "xdr-hdr");
    }
    // Half a header is no message: leave nothing for a free to act on.
    memset(&nmb->header, 0, sizeof nmb->header);
    bool clean_end = conn->chan.eof && !conn->chan.error;
    return ndmconn_set_err_msg(conn, clean_end ? "EOF" : "xdr-hdr");
  }

  if (!encode) {
    // On decode the body routine comes from the header just read, not from the caller.
    body = ndmnmb_find_xdrproc(nmb);
    if (nmb->header.error == NDMP0_NO_ERR && body == nullptr) {
      // Answerable from the kept header; the buffer holds nothing a free
      // could take for a body, and the next read skips the record's rest.
      conn->unknown_header = nmb->header;
      memset(nmb, 0, sizeof *nmb);
      ndmconn_set_err_msg(conn, "unknown-body");
      // 1 means the header was read but its body type is unknown; the caller can still answer from
      // unknown_header.
      return 1;
    }
  }

  if (nmb->header.error == NDMP0_NO_ERR && !(*body)(xdrs, &nmb->body, 0)) {
    if (encode) {
      ndmconn_record_discard_output(conn);
      return ndmconn_set_err_msg(conn, "xdr-body");
    }
    ndmnmb_free(nmb);  // what the decoder allocated before it failed
    ndmconn_set_err_msg(conn, "xdr-body");
    // The stream is still whole (the next read skips the record's rest):
    // the sender can be told, from the kept header, that its body was bad.
    if (!conn->chan.eof) {
      conn->unknown_header = nmb->header;
      memset(nmb, 0, sizeof *nmb);
      // 2 means the header is usable though the body was bad; at eof the stream cannot continue,
      // so -1 is returned instead.
      return 2;
    }
    return -1;
  }

  if (encode) {
    // TRUE flushes the record now, so the request has left before the reply is awaited.
    if (!xdrrec_endofrecord(xdrs, TRUE)) {
      ndmconn_record_discard_output(conn);
      return ndmconn_set_err_msg(conn, "xdr-send");
    }
  } else {
    ndmconn_snoop_nmb(conn, nmb, "Recv");
  }
  return 0;
}

}  // namespace

int ndmconn_xdr_nmb(ndmconn* conn, ndmp_msg_buf* nmb, enum xdr_op x_op) {
  if (BRT_CHECK_FAILED_IF(conn->conn_type, !=, NDMCONN_TYPE_REMOTE))
    return ndmconn_set_err_msg(conn, "expect remote conn type");
  if (conn->chan.fd < 0 || !conn->xdrs_initialized) return ndmconn_set_err_msg(conn, "not-open");

  conn->xdrs.x_op = x_op;
  bool encode = x_op == XDR_ENCODE;
  xdrproc_t body = nullptr;

  if (encode) {
    body = ndmnmb_find_xdrproc(nmb);
    if (nmb->header.error == NDMP0_NO_ERR && body == nullptr)
      return ndmconn_set_err_msg(conn, "unknown-body");
    // Sequence and time stamp are set on every encoded message, overwriting whatever the caller
    // put in the header.
    nmb->header.sequence = conn->next_sequence++;
    nmb->header.time_stamp = static_cast<u_long>(time(nullptr));
    ndmconn_snoop_nmb(conn, nmb, "Send");
  } else if (!xdrrec_skiprecord(&conn->xdrs)) {
    return ndmconn_set_err_msg(conn, "xdr-get-next");
  }

  if (encode) return code_message(conn, nmb, body);
  // Whatever the record's decode allocates is charged to its budget.
  ndmp_alloc_budget_init(&conn->recv_budget, &conn->rec_bytes);
  ndmp_alloc_budget_enter(&conn->recv_budget);
  int rc = code_message(conn, nmb, body);
  // Leave runs whatever code_message returned, so the budget never stays entered.
  ndmp_alloc_budget_leave(&conn->recv_budget);
  return rc;
}
