// Arbitrary bytes as the body of a JSON-RPC post: never a crash, and
// whatever is answered is one JSON document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/json_value/json_reader.h"
#include "platform/rpc/json_rpc_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JSON_RPC_Endpoint* endpoint = new JSON_RPC_Endpoint;  // no methods bound
  std::string reply = endpoint->answer(std::string(reinterpret_cast<const char*>(data), size));
  json_spirit::Value value;
  if (!reply.empty() && !json_spirit::parse_json(reply, value)) abort();
  return 0;
}
