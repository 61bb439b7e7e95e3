/*
 * Turns a host name or an IPv4 address in text into an IPv4 socket address, and from that builds
 * the address for connecting to an agent's host and port.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

#include "ndmp/core/ndmconn_internal.h"

int ndmhost_lookup(const char* hostname, sockaddr_in* sin) {
  // The address is zeroed and its family set before any check, so a caller gets a zero address and
  // port even when the lookup fails.
  memset(sin, 0, sizeof *sin);
  sin->sin_family = AF_INET;
  if (hostname == nullptr) return -1;
  // Numeric text skips the resolver.
  if (inet_pton(AF_INET, hostname, &sin->sin_addr) == 1) return 0;

  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first IPv4 result is used, and the list is freed before returning.
  if (getaddrinfo(hostname, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
  sin->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

int ndmagent_to_sockaddr_in(ndmagent* agent, sockaddr_in* sin) {
  ndmagent_text<sizeof agent->host> host(agent->host);
  if (ndmhost_lookup(host.s, sin) != 0) return -1;
  // The cast keeps the low 16 bits of the port before it goes to network byte order.
  sin->sin_port = htons(static_cast<uint16_t>(agent->port));
  return 0;
}
