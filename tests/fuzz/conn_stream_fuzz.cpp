// What a peer sends over a connection: record marks, headers and bodies
// read by the connection itself, message after message until the stream
// ends, with every trace level on. Byte 0 picks the connection's version;
// the rest is the byte stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "ndmp/core/ndmconn.h"

namespace {

void drop(ndmlog*, const char*, int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char versions[] = {0, 2, 3, 4};
  if (size < 1 || size > 65536) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int big = 1 << 18;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ndmconn conn;
  ndmlog log = {drop, nullptr};
  if (ndmconn_initialize(&conn, "#F") == nullptr) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  ndmconn_set_snoop(&conn, &log, 9);
  ndmconn_accept(&conn, fds[0]);  // the greeting waits unread in the peer's end
  conn.protocol_version = versions[data[0] & 3];
  conn.stall_limit_ms = 10;
  // The whole stream fits in the socket, then the peer is gone.
  bool sent = write(fds[1], data + 1, size - 1) == static_cast<ssize_t>(size - 1);
  close(fds[1]);
  if (!sent) {
    ndmconn_destruct(&conn);
    return 0;
  }
  for (int i = 0; i < 256 && !conn.chan.eof; i++) {
    ndmp_msg_buf msg;
    ndmconn_recv_nmb(&conn, &msg);
    ndmnmb_free(&msg);
  }
  ndmconn_destruct(&conn);
  return 0;
}
