/*
 * Releases a message body through the codec picked by its version, message number and message
 * type. It also reads or writes a reply's error word, either in the wire version's own numbering
 * or translated to and from version 9. ndmnmb_find_xdrproc picks the request or the reply codec
 * from the header. ndmnmb_free uses that codec and logs when there is none. The error accessors
 * first locate the word, which is the first or the second, and the translating ones then convert
 * it with the per-version functions.
 */
#include "ndmp/core/ndmp_msg_buf.h"

#include <string.h>

#include <ace/Log_Msg.h>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_xmt.h"

xdrproc_t ndmnmb_find_xdrproc(ndmp_msg_buf* msg) {
  // A version and message pair without a table row has no codec.
  const ndmp_xdr_message_table* row = ndmp_xmt_lookup(msg->protocol_version, msg->header.message);
  if (row == nullptr) return nullptr;
  switch (msg->header.message_type) {
    case NDMP0_MESSAGE_REQUEST: return row->xdr_request;
    case NDMP0_MESSAGE_REPLY: return row->xdr_reply;
  }
  // Any message_type other than request or reply has no codec.
  return nullptr;
}

void ndmnmb_free(ndmp_msg_buf* msg) {
  // A message number of 0 means there is nothing to free. NO_FREE means the body is owned
  // elsewhere.
  if (msg->header.message == 0 || (msg->flags & NDMNMB_FLAG_NO_FREE)) return;
  if (xdrproc_t proc = ndmnmb_find_xdrproc(msg)) {
    xdr_free(proc, reinterpret_cast<char*>(&msg->body));
    // The unexpected-message path frees the same buffer twice.
    memset(&msg->body, 0, sizeof msg->body);
    return;
  }
  bool is_reply = msg->header.message_type == NDMP0_MESSAGE_REPLY;
  // A never-answered message has no reply codec, and its unsent reply no body.
  if (is_reply && (msg->flags & NDMNMB_FLAG_NO_SEND)) return;
  // The body is left untouched after this log.
  ACE_ERROR((LM_ERROR,
             ACE_TEXT("Failed to find xdr_body, protocol_version=%d, message=0x%X, message_type=%s\n"),
             msg->protocol_version, static_cast<unsigned>(msg->header.message),
             is_reply ? "reply" : "request"));
}

namespace {

// The tape and data get-state replies of versions 3 and 4 open with a
// validity mask.
bool error_is_second_word(const ndmp_msg_buf* msg) {
  // All other versions keep the error in the first word.
  if (msg->protocol_version != 3 && msg->protocol_version != 4) return false;
  int message = msg->header.message;
  // Version 4 messages are compared against the version 3 message numbers.
  return message == NDMP3_TAPE_GET_STATE || message == NDMP3_DATA_GET_STATE;
}

// A wire version's error word, held as a number, to version 9 and back.
template <typename Vx>
ndmp9_error error_to_9(int (*xto9)(const Vx*, ndmp9_error*), ndmp9_error raw) {
  // Both outputs are preset to the raw word, so whatever the converter leaves unwritten yields the
  // raw value. The converter's result code is ignored.
  Vx vx = static_cast<Vx>(raw);
  ndmp9_error err = raw;
  xto9(&vx, &err);
  return err;
}

template <typename Vx>
ndmp9_error error_from_9(int (*from9)(const ndmp9_error*, Vx*), ndmp9_error err) {
  // vx is preset from err, so a value the converter does not write comes back unchanged.
  Vx vx = static_cast<Vx>(err);
  from9(&err, &vx);
  return static_cast<ndmp9_error>(vx);
}

}  // namespace

ndmp9_error ndmnmb_get_reply_error_raw(ndmp_msg_buf* msg) {
  // unf3_error.error is the word after the validity mask.
  if (error_is_second_word(msg)) return msg->body.unf3_error.error;
  return static_cast<ndmp9_error>(msg->body.error);
}

void ndmnmb_set_reply_error_raw(ndmp_msg_buf* msg, ndmp9_error raw_error) {
  if (error_is_second_word(msg))
    msg->body.unf3_error.error = raw_error;
  else
    msg->body.error = static_cast<ndmp0_error>(raw_error);
}

ndmp9_error ndmnmb_get_reply_error(ndmp_msg_buf* msg) {
  ndmp9_error raw = ndmnmb_get_reply_error_raw(msg);
  switch (msg->protocol_version) {
    case 2: return error_to_9(ndmp_2to9_error, raw);
    case 3: return error_to_9(ndmp_3to9_error, raw);
    case 4: return error_to_9(ndmp_4to9_error, raw);
  }
  // Versions 0, 9 and any others are already in version 9 numbering here.
  return raw;
}

void ndmnmb_set_reply_error(ndmp_msg_buf* msg, ndmp9_error err) {
  // The preset keeps err unchanged for versions outside 2 to 4.
  ndmp9_error raw = err;
  switch (msg->protocol_version) {
    case 2: raw = error_from_9(ndmp_9to2_error, err); break;
    case 3: raw = error_from_9(ndmp_9to3_error, err); break;
    case 4: raw = error_from_9(ndmp_9to4_error, err); break;
  }
  ndmnmb_set_reply_error_raw(msg, raw);
}
