/*
 * Encodes an NDMP message as one XDR record led by a 4-byte record mark, and decodes such a record
 * back into a message.
 */
#include "support/wire_message.h"

#include <vector>

namespace test {

std::optional<std::string> encode_message(ndmp_msg_buf* msg) {
  std::vector<char> buf(1 << 20);
  XDR xdrs;
  // The first 4 bytes are left free for the mark, which needs the encoded length.
  xdrmem_create(&xdrs, buf.data() + 4, static_cast<u_int>(buf.size() - 4), XDR_ENCODE);
  bool ok = xdr_ndmp0_header(&xdrs, &msg->header);
  // A message whose header carries an error goes without a body.
  if (ok && msg->header.error == NDMP0_NO_ERR) {
    xdrproc_t body = ndmnmb_find_xdrproc(msg);
    ok = body != nullptr && (*body)(&xdrs, &msg->body, 0);
  }
  u_int len = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) return std::nullopt;
  // The top bit marks the last fragment; e.g. 28 encoded bytes give 0x8000001C, written high byte
  // first.
  uint32_t mark = 0x80000000u | len;
  for (int i = 0; i < 4; i++) buf[i] = static_cast<char>(mark >> (24 - 8 * i));
  return std::string(buf.data(), len + 4);
}

bool decode_message(const std::string& record, ndmp_msg_buf* msg) {
  if (record.size() < 4) return false;
  // The mark is skipped without being checked.
  std::string body = record.substr(4);
  XDR xdrs;
  xdrmem_create(&xdrs, body.data(), static_cast<u_int>(body.size()), XDR_DECODE);
  bool ok = xdr_ndmp0_header(&xdrs, &msg->header);
  if (ok && msg->header.error == NDMP0_NO_ERR) {
    xdrproc_t proc = ndmnmb_find_xdrproc(msg);
    ok = proc != nullptr && (*proc)(&xdrs, &msg->body, 0);
  }
  xdr_destroy(&xdrs);
  return ok;
}

}  // namespace test
