#include "platform/net/exclusive_listen.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// SO_REUSEADDR only: a restart may bind while connections of the last run
// linger in TIME_WAIT, yet a port that something listens on stays refused.
void exclusive_options(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

int bind_exclusive(httplib::Server& server, const std::string& address, int port, std::string* error) {
  // The socket bound is the last one the options were set on.
  auto last = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([last](socket_t sock) {
    exclusive_options(sock);
    *last = sock;
  });
  errno = 0;
  const int bound = port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
  server.set_socket_options(exclusive_options);
  if (bound > 0) {
    // The library listens with a backlog of a few: a burst of connections
    // before its accept loop runs, or while it is busy, would fill it, and
    // a newcomer's connect would wait for the second try of its SYN. Each
    // accept is quick, so a long backlog is safe.
    ::listen(*last, SOMAXCONN);
    return bound;
  }
  const int why = errno;
  if (error) {
    const bool v6 = address.find(':') != std::string::npos;
    *error = "cannot listen on " + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    if (why == EADDRINUSE)
      *error += ": address in use";
    else if (why != 0)
      *error += std::string(": ") + std::strerror(why);
  }
  return -1;
}
