/*
 * A JSON-RPC 2.0 endpoint over HTTP: a POST to "/" carries one call or a
 * batch; each call goes to the handler bound to its method, and the reply
 * (or the batch of replies) is the answer's body. Notifications get no
 * reply; a batch of notifications only gets an empty answer (204).
 */
#ifndef PLATFORM_RPC_JSON_RPC_ENDPOINT_H
#define PLATFORM_RPC_JSON_RPC_ENDPOINT_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/json_value/json_spirit_value.h"
#include "platform/rpc/endpoint_config.h"
#include "platform/rpc/json_rpc_handler.h"

namespace httplib {
class Server;
}

class JSON_RPC_Endpoint {
 public:
  // A larger body is refused unread, with an invalid-request error.
  enum { MAX_BODY_BYTES = 1024 * 1024 };

  JSON_RPC_Endpoint();
  ~JSON_RPC_Endpoint();
  JSON_RPC_Endpoint(const JSON_RPC_Endpoint&) = delete;
  JSON_RPC_Endpoint& operator=(const JSON_RPC_Endpoint&) = delete;

  // Opens each binding's library, creates its handler through the factory
  // and initialises it; on failure nothing of this call stays bound.
  bool bind_methods(const std::vector<Endpoint_Binding>& bindings, std::string* error);

  // Listens on `address`:`port` (0: any free port): the port, or -1.
  int listen(const std::string& address, int port);
  // Serves until stop(); false when not listening.
  bool serve();
  // From any thread, also while serve() runs; a stop before serve() has
  // begun to accept is lost (see running()).
  void stop();
  // Whether serve() accepts calls.
  bool running() const;

  // The reply text to a request body; empty when nothing is to be sent.
  std::string answer(const std::string& body);

 private:
  struct Bound;
  class Reply_Slot;

  // A call handed to its handler: the slot to wait for, or null when no
  // reply is due.
  std::shared_ptr<Reply_Slot> dispatch(const json_spirit::Value& call);
  void unbind_all();

  std::map<std::string, std::shared_ptr<Bound>> methods_;
  std::vector<std::shared_ptr<Bound>> order_;  // ended in reverse
  std::unique_ptr<httplib::Server> server_;
};

#endif
