// Handlers the endpoint tests bind by factory, for replies that no filer
// query can give.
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

}  // namespace

BRT_EXPORTED_FACTORY_FINI(Test_Latin1_Result_Handler, JSON_RPC_Handler, Latin1_Result_Handler)
