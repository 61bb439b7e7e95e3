/*
 * What guards an HTTP listener of ours from slow and greedy peers, as its
 * command line or configuration gives it in "name=number" words.
 */
#ifndef PLATFORM_NET_HTTP_LIMITS_H
#define PLATFORM_NET_HTTP_LIMITS_H

#include <cstddef>
#include <string>

struct HTTP_Limits {
  enum {
    DEFAULT_REQUEST_TIME_LIMIT_MS = 20000,
    DEFAULT_CONNECTIONS_PER_PEER = 32,
    MAX_CONNECTIONS_PER_PEER = 4096,
    DEFAULT_WORKER_IDLE_MS = 10000
  };
  // The whole of a request's headers and body, however slowly they come.
  int request_time_limit_ms = DEFAULT_REQUEST_TIME_LIMIT_MS;
  // Connections that one peer address holds at once.
  size_t connections_per_peer = DEFAULT_CONNECTIONS_PER_PEER;
  // How long a worker without a connection waits for one before it ends.
  int worker_idle_ms = DEFAULT_WORKER_IDLE_MS;
};

// Sets one limit from "name=number" ("request_time_limit_ms",
// "connections_per_peer", "worker_idle_ms"); false when the name is not
// known or the number is out of range.
bool set_http_limit(HTTP_Limits& limits, const std::string& arg);

#endif
