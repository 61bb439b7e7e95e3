#include "ndmp/cmd/server_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"

namespace ndmp {

namespace {

const int64_t PORT_MAX = 65535;

}  // namespace

bool Server_Config::load(const char* path) {
  using namespace json_spirit;
  Value root;
  if (!load_json(path, root, JSON_LOG_ERRORS)) return false;
  try {
    if (root.type() != obj_type) throw Value_Error("the configuration is not an object");
    const Object& obj = root.get_obj();
    // The tape agent hands the host to every pool lookup: none is no
    // configuration at all.
    std::string host = object_get_str_or_throw(obj, "host");
    if (host.empty()) throw_key_error("host", "empty");
    const int64_t port = object_get_int64_or_throw(obj, "port");
    if (port < 0 || port > PORT_MAX) throw_key_error("port", "out of range 0-65535");
    const bool ssl = object_get_bool_or_throw(obj, "ssl");
    std::string bind_addr;
    if (object_get_value(obj, "bind-address"))
      bind_addr = object_get_str_or_throw(obj, "bind-address");
    // Listening on what a garbled address turns into would look like
    // serving while nobody can connect.
    in_addr addr;
    if (!bind_addr.empty() && inet_pton(AF_INET, bind_addr.c_str(), &addr) != 1)
      throw_key_error("bind-address", "\"" + bind_addr + "\" is not a dotted IPv4 address");

    host_.swap(host);
    bind_addr_.swap(bind_addr);
    ta_param = Tape_Agent::Param();
    ta_param.host = host_.c_str();
    ta_param.port = static_cast<uint16_t>(port);
    ta_param.ssl = ssl;
  } catch (const Value_Error& ex) {
    std::fprintf(stderr, "Exception catch on load Server_Config, error='%s'\n", ex.what());
    return false;
  }
  return true;
}

}  // namespace ndmp
