#include "ndmp/core/ndmp_msg_buf.h"

#include <ace/Log_Msg.h>

#include "ndmp/core/ndmp_xmt.h"

xdrproc_t ndmnmb_find_xdrproc(ndmp_msg_buf* msg) {
  const ndmp_xdr_message_table* row = ndmp_xmt_lookup(msg->protocol_version, msg->header.message);
  if (row == nullptr) return nullptr;
  switch (msg->header.message_type) {
    case NDMP0_MESSAGE_REQUEST: return row->xdr_request;
    case NDMP0_MESSAGE_REPLY: return row->xdr_reply;
  }
  return nullptr;
}

void ndmnmb_free(ndmp_msg_buf* msg) {
  if (msg->header.message == 0 || (msg->flags & NDMNMB_FLAG_NO_FREE)) return;
  if (xdrproc_t proc = ndmnmb_find_xdrproc(msg)) {
    xdr_free(proc, reinterpret_cast<char*>(&msg->body));
    return;
  }
  bool is_reply = msg->header.message_type == NDMP0_MESSAGE_REPLY;
  // A never-answered message has no reply codec, and its unsent reply no body.
  if (is_reply && (msg->flags & NDMNMB_FLAG_NO_SEND)) return;
  ACE_ERROR((LM_ERROR,
             ACE_TEXT("Failed to find xdr_body, protocol_version=%d, message=0x%X, message_type=%s\n"),
             msg->protocol_version, static_cast<unsigned>(msg->header.message),
             is_reply ? "reply" : "request"));
}
