/*
 * Binding an HTTP listener so that its port is its alone. The HTTP
 * library's default sets SO_REUSEPORT, which lets a second server bind the
 * same port and the kernel split the connections between them: a second
 * instance would "start" and take half of the first one's requests.
 */
#ifndef PLATFORM_NET_EXCLUSIVE_LISTEN_H
#define PLATFORM_NET_EXCLUSIVE_LISTEN_H

#include <httplib.h>

#include <string>

// Binds `server` on `address`:`port` (0: any free port), listening with a
// long backlog: the port, or -1 with `error` (may be null) saying why, e.g.
// "cannot listen on 127.0.0.1:8610: address in use".
int bind_exclusive(httplib::Server& server, const std::string& address, int port, std::string* error);

#endif
