/*
 * A JSON-RPC 2.0 endpoint over HTTP: a POST to "/" carries one call or a
 * batch; each call goes to the handler bound to its method, and the reply
 * (or the batch of replies) is the answer's body. Notifications get no
 * reply; a batch of notifications only gets an empty answer (204).
 */
#ifndef PLATFORM_RPC_JSON_RPC_ENDPOINT_H
#define PLATFORM_RPC_JSON_RPC_ENDPOINT_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/json_value/json_spirit_value.h"
#include "platform/net/http_limits.h"
#include "platform/rpc/endpoint_config.h"
#include "platform/rpc/json_rpc_handler.h"

class Guarded_HTTP_Server;

class JSON_RPC_Endpoint {
 public:
  // A larger body is refused unread, with an invalid-request error.
  enum { MAX_BODY_BYTES = 1024 * 1024 };
  // Calls that the bound methods would hold together, at most, before
  // each is held to its part of the listener's connections.
  enum { MAX_HELD_CALLS = 16384 };

  JSON_RPC_Endpoint();
  ~JSON_RPC_Endpoint();
  JSON_RPC_Endpoint(const JSON_RPC_Endpoint&) = delete;
  JSON_RPC_Endpoint& operator=(const JSON_RPC_Endpoint&) = delete;

  // Opens each binding's library, creates its handler through the factory
  // and initialises it; on failure nothing of this call stays bound. The
  // methods bound by now then hold at most held_calls_per_method for what
  // the listener keeps open under the soft descriptor limit.
  bool bind_methods(const std::vector<Endpoint_Binding>& bindings, std::string* error);

  // Listens on `address`:`port` (0: any free port), with workers for the
  // methods bound by now: the port, or -1 with `error` (may be null) set.
  // The port is its alone: one that something listens on is refused.
  int listen(const std::string& address, int port, const HTTP_Limits& limits = HTTP_Limits(),
             std::string* error = nullptr);
  // The HTTP connections it holds at once, each with a worker; 0 when not
  // listening.
  size_t max_connections() const;
  // The calls each of `methods` bound methods may hold behind a listener
  // keeping `connections` open: together they leave a quarter of those
  // for fresh callers (and for strangers, who are given up for them).
  static size_t held_calls_per_method(size_t connections, size_t methods);
  // Serves until stop(); false when not listening.
  bool serve();
  // From any thread, also while serve() runs; a stop before serve() has
  // begun to accept is lost (see running()).
  void stop();
  // Whether serve() accepts calls.
  bool running() const;

  // The reply text to a request body; empty when nothing is to be sent.
  // The calls of one `caller` (its address) take turns with those of other
  // callers for each method's workers and queue places. While it waits for
  // replies, `caller_gone` (if any) is asked every 200 ms whether the
  // caller has left: its calls then let go of their places and workers,
  // and nothing is answered.
  std::string answer(const std::string& body, const std::string& caller = std::string(),
                     const std::function<bool()>& caller_gone = nullptr);

 private:
  struct Bound;
  class Reply_Slot;

  // A call handed to its handler: the slot to wait for, or null when no
  // reply is due. Its time limit counts from `arrived`, when its request
  // came.
  std::shared_ptr<Reply_Slot> dispatch(const json_spirit::Value& call, const std::string& caller,
                                       std::chrono::steady_clock::time_point arrived);
  void unbind_all();

  std::map<std::string, std::shared_ptr<Bound>> methods_;
  std::vector<std::shared_ptr<Bound>> order_;  // ended in reverse
  size_t held_calls_ = 0;  // by all bound methods together
  std::unique_ptr<Guarded_HTTP_Server> server_;
};

#endif
