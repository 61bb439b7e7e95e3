// An endpoint serving on an ephemeral loopback port from a thread of its
// own, with methods bound to the handlers of libtapeagent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/endpoint_config.h"
#include "platform/rpc/json_rpc_endpoint.h"

namespace test {

class Running_Endpoint {
 public:
  ~Running_Endpoint() {
    endpoint_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Binds the methods and starts serving; false with the reason in error().
  bool start(const std::vector<Endpoint_Binding>& bindings, const HTTP_Limits& limits = HTTP_Limits()) {
    if (!endpoint_.bind_methods(bindings, &error_)) return false;
    port_ = endpoint_.listen("127.0.0.1", 0, limits);
    if (port_ <= 0) {
      error_ = "cannot listen";
      return false;
    }
    thread_ = std::thread([this] { endpoint_.serve(); });
    return true;
  }

  int port() const { return port_; }
  const std::string& error() const { return error_; }
  JSON_RPC_Endpoint& endpoint() { return endpoint_; }

 private:
  JSON_RPC_Endpoint endpoint_;
  std::thread thread_;
  int port_ = -1;
  std::string error_;
};

inline Endpoint_Binding tapeagent_method(const std::string& method, const std::string& factory,
                                         std::vector<std::string> args = {}) {
  return Endpoint_Binding{method, TAPEAGENT_LIBRARY, factory, std::move(args)};
}

}  // namespace test
