// Making a connection: the client connects and agrees on a version with the
// server's greeting; the server adopts an accepted socket and greets.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "ndmp/core/ndmconn_internal.h"

namespace {

const unsigned LOWEST_VERSION = 2;
const unsigned HIGHEST_VERSION = 4;

// The connection's reads and writes wait with a limit, never inside the
// system call.
bool make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A local port on which nothing listens may be the one the system picks for
// the connecting socket itself: the connect then succeeds to the socket's
// own end, and the greeting waited for never comes.
bool connected_to_itself(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
         getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 && local.sin_port == peer.sin_port &&
         local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// The connect as refused when it reached only the socket itself.
int connected(int fd) {
  if (!connected_to_itself(fd)) return 0;
  errno = ECONNREFUSED;
  return -1;
}

// On a non-blocking socket, so that the wait for the outcome has the
// connection's limit rather than the system's.
int connect_socket(int fd, const sockaddr_in* sin, int limit_ms, int cancel_fd) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(sin), sizeof *sin) == 0) return connected(fd);
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  int ready = ndmchan_fd_wait_or_cancel(fd, POLLOUT, limit_ms, cancel_fd);
  if (ready <= 0) {
    if (ready == 0) errno = ETIMEDOUT;
    return -1;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  return connected(fd);
}

// The connection as before the connect, ready for another attempt.
void drop_socket(ndmconn* conn) {
  if (conn->chan.fd >= 0) close(conn->chan.fd);
  ndmchan_initialize(&conn->chan, conn->chan.name);
  conn->conn_type = NDMCONN_TYPE_NONE;
  ndmconn_record_reset(conn);
}

// The client's side of the greeting: NOTIFY_CONNECTED, then CONNECT_OPEN.
int negotiate(ndmconn* conn, unsigned want_protocol_version) {
  ndmp_xa_buf* xa = &conn->call_xa_buf;
  memset(xa, 0, sizeof *xa);
  ndmp_msg_buf* msg = &xa->reply;
  if (ndmconn_recv_nmb(conn, msg) != 0) {
    ndmnmb_free(msg);
    return ndmconn_set_err_msg(conn, "recv-notify-connected");
  }
  // A header error means no body was sent, and a greeting without a
  // version we could speak is no greeting.
  if (msg->header.message_type != NDMP0_MESSAGE_REQUEST ||
      msg->header.message != NDMP0_NOTIFY_CONNECTED || msg->header.error != NDMP0_NO_ERR ||
      msg->body.ndmp0_notify_connected_request_body.protocol_version < LOWEST_VERSION) {
    ndmnmb_free(msg);
    return ndmconn_set_err_msg(conn, "msg-not-notify-connected");
  }
  const ndmp0_notify_connected_request& notice = msg->body.ndmp0_notify_connected_request_body;
  if (notice.reason != NDMP0_CONNECTED) {
    ndmnmb_free(msg);
    return ndmconn_set_err_msg(conn, "notify-connected-not-connected");
  }
  unsigned max_version = std::min<unsigned>(HIGHEST_VERSION, notice.protocol_version);
  ndmnmb_free(msg);

  if (want_protocol_version != 0 && want_protocol_version > max_version)
    return ndmconn_set_err_msg(conn, "connect-want/max-version-mismatch");
  return ndmconn_try_open(conn, want_protocol_version ? want_protocol_version : max_version);
}

}  // namespace

int ndmconn_connect_agent(ndmconn* conn, ndmagent* agent) {
  if (agent->conn_type == NDMCONN_TYPE_RESIDENT) {
    conn->conn_type = NDMCONN_TYPE_RESIDENT;
    conn->protocol_version = agent->protocol_version ? agent->protocol_version : HIGHEST_VERSION;
    ndmchan_start_resident(&conn->chan);
    return 0;
  }
  if (agent->port == 0) agent->port = NDMCONN_DEFAULT_PORT;
  ndmagent_text<sizeof agent->host> host(agent->host);
  return ndmconn_connect_host_port(conn, host.s, agent->port,
                                   static_cast<unsigned char>(agent->protocol_version));
}

int ndmconn_connect_host_port(ndmconn* conn, const char* hostname, int port,
                              unsigned want_protocol_version) {
  if (conn->chan.fd >= 0) return ndmconn_set_err_msg(conn, "already-connected");
  // Cut to 16 bits, a wrong number would reach some other service.
  if (port < 0 || port > 65535) return ndmconn_set_err_msg(conn, "bad-port");
  sockaddr_in sin;
  if (ndmhost_lookup(hostname, &sin) != 0) return ndmconn_set_err_msg(conn, "bad-host-name");
  if (port == 0) port = NDMCONN_DEFAULT_PORT;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  return ndmconn_connect_sockaddr_in(conn, &sin, want_protocol_version);
}

int ndmconn_connect_sockaddr_in(ndmconn* conn, sockaddr_in* sin, unsigned want_protocol_version) {
  if (conn->chan.fd >= 0) return ndmconn_set_err_msg(conn, "already-connected");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ndmconn_set_err_msg(conn, "socket");
  if (!make_nonblocking(fd) || connect_socket(fd, sin, conn->connect_limit_ms, conn->cancel_fd) != 0) {
    close(fd);
    return ndmconn_set_err_msg(conn, "connect");
  }
  ndmchan_start_readchk(&conn->chan, fd);
  conn->conn_type = NDMCONN_TYPE_REMOTE;
  conn->protocol_version = 0;  // the version-neutral greeting
  if (negotiate(conn, want_protocol_version) != 0) {
    drop_socket(conn);
    return -1;
  }
  return 0;
}

int ndmconn_try_open(ndmconn* conn, unsigned protocol_version) {
  ndmp_xa_buf* xa = &conn->call_xa_buf;
  memset(xa, 0, sizeof *xa);
  xa->request.protocol_version = 0;
  xa->request.header.message = NDMP0_CONNECT_OPEN;
  xa->request.body.ndmp0_connect_open_request_body.protocol_version =
      static_cast<u_short>(protocol_version);
  int rc = (*conn->call)(conn, xa);
  ndmnmb_free(&xa->reply);
  if (rc != 0) return ndmconn_set_err_msg(conn, "connect-open-failed");
  conn->protocol_version = static_cast<char>(protocol_version);
  return 0;
}

namespace {

// The server's side of a connection on an accepted socket.
int adopt(ndmconn* conn, int sock) {
  if (conn->chan.fd >= 0) return ndmconn_set_err_msg(conn, "already-connected");
  if (!make_nonblocking(sock)) return ndmconn_set_err_msg(conn, "socket");
  ndmchan_start_readchk(&conn->chan, sock);
  conn->conn_type = NDMCONN_TYPE_REMOTE;
  conn->protocol_version = 0;
  return 0;
}

// The server's greeting: CONNECTED, or why the peer is not served.
int greet(ndmconn* conn, ndmp0_connect_reason reason, const char* text) {
  ndmp_xa_buf* xa = &conn->call_xa_buf;
  memset(xa, 0, sizeof *xa);
  xa->request.protocol_version = 0;
  xa->request.header.message = NDMP0_NOTIFY_CONNECTED;
  ndmp0_notify_connected_request& notice = xa->request.body.ndmp0_notify_connected_request_body;
  notice.reason = reason;
  notice.protocol_version = HIGHEST_VERSION;
  notice.text_reason = const_cast<char*>(text);
  return (*conn->call)(conn, xa);
}

}  // namespace

int ndmconn_accept(ndmconn* conn, int sock) {
  if (adopt(conn, sock) != 0) return -1;
  greet(conn, NDMP0_CONNECTED, "Successful");  // never answered; a failure shows on the first read
  conn->protocol_version = HIGHEST_VERSION;
  return 0;
}

int ndmconn_refuse(ndmconn* conn, int sock, const char* why) {
  if (adopt(conn, sock) != 0) return -1;
  // A fresh socket's buffer takes the greeting whole: no wait on the peer.
  conn->stall_limit_ms = 0;
  return greet(conn, NDMP0_REFUSED, why) == 0 ? 0 : -1;
}
