// One received NDMP message of a wire version, decoded, translated to
// version 9 and, when that succeeds, back again; then everything freed.
// Byte 0 picks the version as for the message target (versions without a
// translation table stop after decoding); the rest is the header and the
// body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ndmp/core/ndmp_msg_buf.h"
#include "ndmp/core/ndmp_translate.h"

namespace {

// A message whose translation follows the rows of the wire version's table.
ndmp_msg_buf translated_message(const ndmp_msg_buf& from, int version, int message) {
  ndmp_msg_buf msg{};
  msg.header = from.header;
  msg.header.message = static_cast<ndmp0_message>(message);
  msg.protocol_version = static_cast<unsigned char>(version);
  return msg;
}

void translate_and_free(ndmp_msg_buf* wire) {
  const reqrep_xlate* row =
      ndmp_reqrep_by_vx(reqrep_xlate_lookup_version(wire->protocol_version), wire->header.message);
  if (row == nullptr) return;
  bool reply = wire->header.message_type == NDMP0_MESSAGE_REPLY;

  // SCSI_SET_TARGET and SCSI_RESET_BUS have rows but no version 9 codec to
  // free a translation with.
  ndmp_msg_buf v9 = translated_message(*wire, 9, row->v9_message);
  if (ndmnmb_find_xdrproc(&v9) == nullptr) return;
  int rc = (reply ? row->reply_xto9 : row->request_xto9)(&wire->body, &v9.body);
  if (rc >= 0) {
    ndmp_msg_buf back = translated_message(*wire, wire->protocol_version, wire->header.message);
    (reply ? row->reply_9tox : row->request_9tox)(&v9.body, &back.body);
    ndmnmb_free(&back);
  }
  ndmnmb_free(&v9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char versions[] = {0, 2, 3, 4, 9};
  if (size < 1) return 0;
  std::string record(reinterpret_cast<const char*>(data + 1), size - 1);
  XDR xdrs;
  xdrmem_create(&xdrs, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);

  ndmp_msg_buf wire{};
  wire.protocol_version = versions[(data[0] & 7) % 5];
  if (xdr_ndmp0_header(&xdrs, &wire.header) && wire.header.error == NDMP0_NO_ERR) {
    xdrproc_t body = ndmnmb_find_xdrproc(&wire);
    if (body != nullptr && (*body)(&xdrs, &wire.body, 0)) translate_and_free(&wire);
  }
  ndmnmb_free(&wire);
  xdr_destroy(&xdrs);
  return 0;
}
