// The stand-in's command line.
#ifndef PLATFORM_PRODUCT_SERVER_SERVER_OPTIONS_H
#define PLATFORM_PRODUCT_SERVER_SERVER_OPTIONS_H

#include <string>
#include <vector>

#include "platform/net/http_limits.h"

namespace product_server {

struct Server_Options {
  std::string address = "127.0.0.1";
  int port = 8610;  // 0: any free port
  std::string db_path;
  std::string seed_path;
  std::string tls_cert;
  std::string tls_key;
  HTTP_Limits limits;             // --limit NAME=NUMBER, as the JSON-RPC endpoint takes them
  bool help = false;              // --help: print the usage, serve nothing
  bool encrypt_password = false;  // --encrypt-password: print a password's stored form
};

extern const char* const SERVER_USAGE;

// False with `error` set on an unknown option, a missing value, a bad
// address, port or limit, or only one of the TLS files.
bool parse_server_options(const std::vector<std::string>& args, Server_Options& options,
                          std::string& error);

}  // namespace product_server

#endif
