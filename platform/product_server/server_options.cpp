/*
 * Turns the program's argument list into Server_Options. Each recognized flag does one of three
 * things: it sets a boolean, it stores the next argument as a path, or it hands the next argument
 * to the listen or HTTP-limit parser. Parsing stops at the first problem and puts a message in
 * `error`. Options that are never named keep the defaults declared in the struct.
 */
#include "platform/product_server/server_options.h"

#include <cerrno>
#include <cstdlib>

namespace product_server {

const char* const SERVER_USAGE =
    "usage: product_server [--listen ADDR:PORT] [--db PATH] [--seed FILE.json]\n"
    "                      [--tls-cert FILE --tls-key FILE] [--limit NAME=NUMBER ...]\n"
    "       product_server --encrypt-password < PASSWORD\n";

namespace {

// Splits at the last colon so that a bracketed IPv6 address keeps its inner colons. For example,
// "[::1]:8610" gives address "::1" and port 8610. A colon in first or last place means an empty
// address or port and is refused, and so is "[]".
bool parse_listen(const std::string& text, Server_Options& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string address = text.substr(0, colon);
  if (address.front() == '[') {
    if (address.size() < 3 || address.back() != ']') return false;
    address = address.substr(1, address.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  // Allowing at most five digits keeps strtol far from overflow. The range check below then
  // refuses 65536 to 99999, while 0 passes.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return false;
  const long number = std::strtol(port.c_str(), nullptr, 10);
  if (number > 65535) return false;
  // The options change only once both halves are accepted, so a refused value leaves the earlier
  // address and port as they were.
  options.address = address;
  options.port = static_cast<int>(number);
  return true;
}

}  // namespace

bool parse_server_options(const std::vector<std::string>& args, Server_Options& options,
                          std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    std::string* target = nullptr;
    // Help ends parsing at once, so arguments after it are never checked.
    if (name == "--help" || name == "-h") {
      options.help = true;
      return true;
    }
    if (name == "--encrypt-password") {
      options.encrypt_password = true;
      continue;
    }
    // Options that take a plain value write through `target`. --listen and --limit leave it null
    // and are parsed further down.
    if (name == "--db")
      target = &options.db_path;
    else if (name == "--seed")
      target = &options.seed_path;
    else if (name == "--tls-cert")
      target = &options.tls_cert;
    else if (name == "--tls-key")
      target = &options.tls_key;
    else if (name != "--listen" && name != "--limit")
      return error = "unknown option " + name, false;
    // An empty next argument counts as missing, so an option followed by "" is refused rather than
    // stored.
    if (i + 1 == args.size() || args[i + 1].empty())
      return error = "option " + name + " needs a value", false;
    const std::string& value = args[++i];
    if (target) {
      *target = value;
    } else if (name == "--limit") {
      if (!set_http_limit(options.limits, value))
        return error = "--limit wants NAME=NUMBER (request_time_limit_ms, connections_per_peer, worker_idle_ms), not " +
                       value,
               false;
    } else if (!parse_listen(value, options)) {
      return error = "--listen wants ADDRESS:PORT, not " + value, false;
    }
  }
  // This is checked after the loop, so the two TLS options may come in either order.
  if (options.tls_cert.empty() != options.tls_key.empty())
    return error = "--tls-cert and --tls-key go together", false;
  return true;
}

}  // namespace product_server
