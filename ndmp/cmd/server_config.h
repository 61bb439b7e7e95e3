// The tape server's configuration: where the product server is that the
// tape agent asks for its storage pools, and the address to listen on.
#ifndef NDMP_CMD_SERVER_CONFIG_H
#define NDMP_CMD_SERVER_CONFIG_H

#include <string>

#include "ndmp/agent/tape_agent.h"

namespace ndmp {

class Server_Config {
 public:
  Server_Config() = default;
  Server_Config(const Server_Config&) = delete;
  Server_Config& operator=(const Server_Config&) = delete;

  // Reads the JSON object at `path`: "host" (non-empty string), "port"
  // (integer 0-65535) and "ssl" (boolean) are required, "bind-address"
  // (a dotted IPv4 address, or empty for every address) is optional. False, with the reason printed
  // or logged, when the file cannot be read or a member is missing or wrong; the members are then
  // as they were.
  bool load(const char* path);

  // Null when no bind address was given.
  const char* bind_addr() const { return bind_addr_.empty() ? nullptr : bind_addr_.c_str(); }

  // `host` points into host_.
  Tape_Agent::Param ta_param;

 private:
  std::string host_;
  std::string bind_addr_;
};

}  // namespace ndmp

#endif
