// Handlers the endpoint tests bind by factory, for replies that no filer
// query can give.
#include <algorithm>
#include <chrono>
#include <thread>

#include "brt/exported_factory.h"
#include "platform/rpc/json_rpc_handler.h"

namespace {

// Answers every request with a result that is not UTF-8.
class Latin1_Result_Handler : public JSON_RPC_Thread_Handler {
 protected:
  int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) override {
    JSON_RPC_Response response(obj);
    response.result() = "caf\xe9";
    return channel.send(response);
  }
};

// Takes each call's target as a name service that never answers would: it
// waits out the caller's deadline (at most 10 s), then refuses the call.
class Hung_Lookup_Handler : public JSON_RPC_Thread_Handler {
 protected:
  bool call_target(const JSON_RPC_Object&, std::chrono::steady_clock::time_point deadline, std::string& target,
                   std::string& error) const override {
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    target.clear();
    error = "no answer in time";
    return false;
  }
  int handle_object_i(JSON_RPC_Channel&, const JSON_RPC_Object&) override { return -1; }
};

}  // namespace

BRT_EXPORTED_FACTORY_FINI(Test_Latin1_Result_Handler, JSON_RPC_Handler, Latin1_Result_Handler)
BRT_EXPORTED_FACTORY_FINI(Test_Hung_Lookup_Handler, JSON_RPC_Handler, Hung_Lookup_Handler)
