// One received NDMP record of any version: the header, then the body through
// the table of the chosen version, then its snoop lines (whether or not the
// body decoded whole), then the free of whatever was decoded.
// Byte 0 picks the version and the stream kind; the rest is the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ndmp/core/ndmp_msg_buf.h"
#include "ndmp/core/ndmp_pp.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int read_input(void* handle, void* buf, int len) {
  auto* src = static_cast<Source*>(handle);
  size_t n = std::min(static_cast<size_t>(len), src->size - src->pos);
  if (n == 0) return -1;
  std::memcpy(buf, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

int refuse_write(void*, void*, int) { return -1; }

// As the connection's snoop loop asks for them, with a cap on the lines so
// that a body of a million names stays quick.
void snoop(ndmp_msg_buf* msg) {
  char buf[NDMP_PP_LINE_SIZE];
  int vers = msg->protocol_version;
  if (ndmp_pp_header(vers, &msg->header, buf) < 1) return;
  bool request = msg->header.message_type == NDMP0_MESSAGE_REQUEST;
  for (int lineno = 0; lineno < 4096; ++lineno) {
    int n = request ? ndmp_pp_request(vers, msg->header.message, &msg->body, lineno, buf)
                    : ndmp_pp_reply(vers, msg->header.message, &msg->body, lineno, buf);
    if (n == 0 || lineno + 1 >= n) break;
  }
}

void decode_and_free(XDR* xdrs, unsigned char version) {
  ndmp_msg_buf msg{};
  msg.protocol_version = version;
  if (xdr_ndmp0_header(xdrs, &msg.header) && msg.header.error == NDMP0_NO_ERR) {
    if (xdrproc_t body = ndmnmb_find_xdrproc(&msg)) {
      (*body)(xdrs, &msg.body, 0);
      snoop(&msg);
    }
  }
  ndmnmb_free(&msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char versions[] = {0, 2, 3, 4, 9};
  if (size < 1) return 0;
  unsigned char version = versions[(data[0] & 7) % 5];
  bool record_stream = data[0] & 8;
  std::string record(reinterpret_cast<const char*>(data + 1), size - 1);

  XDR xdrs;
  if (record_stream) {
    // Record marks come from the input too: the stream reads them itself.
    Source src{data + 1, size - 1, 0};
    xdrrec_create(&xdrs, 0, 0, &src, read_input, refuse_write);
    xdrs.x_op = XDR_DECODE;
    if (xdrrec_skiprecord(&xdrs)) decode_and_free(&xdrs, version);
  } else {
    xdrmem_create(&xdrs, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
    decode_and_free(&xdrs, version);
  }
  xdr_destroy(&xdrs);
  return 0;
}
