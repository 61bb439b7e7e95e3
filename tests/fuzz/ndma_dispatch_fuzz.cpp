// What a client sends to the tape server: records received, gated,
// translated, handled and answered by a session, request after request
// until the stream ends. Byte 0 picks the connection's version and whether
// the client counts as authenticated; the rest is the byte stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ndmp/agent/ndma_comm_dispatch.h"

namespace {

void drop(ndmlog*, const char*, ACE_Log_Priority, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char versions[] = {2, 3, 4, 4};
  if (size < 1 || size > 65536) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int big = 1 << 18;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  auto sess = std::make_unique<ndm_session>();
  sess->param.log.ace_deliver = drop;
  sess->conn_authorized = (data[0] & 4) != 0;
  ndmconn conn;
  if (ndmconn_initialize(&conn, "#F") == nullptr) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  ndmconn_accept(&conn, fds[0]);  // the greeting waits unread in the peer's end
  conn.protocol_version = versions[data[0] & 3];
  conn.stall_limit_ms = 10;
  conn.context = sess.get();
  // The whole stream fits in the socket; the peer's end stays open so that
  // the replies can be written, and is never read.
  bool sent = write(fds[1], data + 1, size - 1) == static_cast<ssize_t>(size - 1);
  shutdown(fds[1], SHUT_WR);
  if (sent) {
    for (int i = 0; i < 256 && !conn.chan.eof; i++)
      if (ndma_dispatch_conn(sess.get(), &conn) < 0) break;
  }
  ndmconn_destruct(&conn);
  close(fds[1]);
  return 0;
}
