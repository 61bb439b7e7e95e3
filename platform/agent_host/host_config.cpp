/*
 * Parses the agent host's configuration text line by line into a Host_Config, checking each
 * directive's word count and duplicates as it goes. It reports the first problem as "line N: why".
 * load_host_config reads the file, puts its path in front of any error, and records the path. The
 * caller's config is replaced only when the whole text parsed and the final checks passed;
 * otherwise it is left as it was.
 */
#include "platform/agent_host/host_config.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "brt/natoi.h"

const char* const AGENT_HOST_CONFIG_FILE = "/etc/opt/brenvik/vellisk3/agent/agent_host.conf";

namespace {

// Only text that natoi consumes to its end, without setting errno, and whose value lies in 0 to
// 65535 is accepted. For example, "80x" stops early and "70000" is out of range. Both are refused
// and leave port unchanged.
bool port_number(const std::string& text, int& port) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  const char* stop = nullptr;
  errno = 0;
  const int n = natoi<int>(begin, end, &stop);
  if (errno != 0 || stop != end || n < 0 || n > 65535) return false;
  port = n;
  return true;
}

}  // namespace

bool parse_host_config(const std::string& text, Host_Config& config, std::string* error) {
  Host_Config out;
  std::set<std::string> methods;
  bool listen_seen = false;
  std::istringstream lines(text);
  std::string line;
  // The number counts every line read, including lines that give no words, so error messages and
  // Host_Factory.line match the file's own lines.
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string why;
    const std::vector<std::string> w = config_line_words(line, &why);
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (!why.empty()) return fail(why);
    if (w.empty()) continue;
    const std::string& directive = w[0];
    if (directive == "library") {
      if (w.size() != 2) return fail("expected library <path>");
      if (!out.library.empty()) return fail("a second library");
      out.library = w[1];
      continue;
    }
    // Every other directive needs a library from an earlier line, so library must come before all
    // of them.
    if (out.library.empty()) return fail("'" + directive + "' before the library");
    if (directive == "service") {
      if (w.size() < 3) return fail("expected service <name> <factory> [arguments]");
      for (const Host_Factory& s : out.services)
        if (s.name == w[1]) return fail("service '" + w[1] + "' is named twice");
      out.services.push_back(Host_Factory{w[1], w[2], std::vector<std::string>(w.begin() + 3, w.end()), number});
    } else if (directive == "job_creator" || directive == "instance") {
      if (w.size() < 2) return fail("expected " + directive + " <factory> [arguments]");
      (directive == "instance" ? out.instances : out.job_creators)
          .push_back(Host_Factory{w[1], w[1], std::vector<std::string>(w.begin() + 2, w.end()), number});
    } else if (directive == "listen") {
      if (w.size() < 3) return fail("expected listen <address> <port> [limits]");
      if (listen_seen) return fail("a second listen");
      if (!port_number(w[2], out.listen_port)) return fail("port '" + w[2] + "' is not 0 to 65535");
      for (size_t i = 3; i < w.size(); ++i)
        if (!set_http_limit(out.listen_limits, w[i])) return fail("unusable listener limit '" + w[i] + "'");
      out.listen_address = w[1];
      listen_seen = true;
    } else if (directive == "method") {
      if (w.size() < 3) return fail("expected method <method> <factory> [arguments]");
      if (!methods.insert(w[1]).second) return fail("method '" + w[1] + "' is bound twice");
      // Each binding carries the library path read so far. That is the only library, because a
      // second one is refused.
      out.methods.push_back(
          Endpoint_Binding{w[1], out.library, w[2], std::vector<std::string>(w.begin() + 3, w.end()), number});
    } else {
      return fail("unknown directive '" + directive + "'");
    }
  }
  if (out.library.empty()) {
    if (error) *error = "no library";
    return false;
  }
  // Methods need an endpoint to be served on, and there is none without listen.
  if (!out.methods.empty() && out.listen_address.empty()) {
    if (error) *error = "methods without a listen address";
    return false;
  }
  config = std::move(out);
  return true;
}

bool load_host_config(const std::string& path, Host_Config& config, std::string* error) {
  std::string text;
  if (!read_config_text(path, text, error)) return false;
  if (!parse_host_config(text, config, error)) {
    if (error) *error = path + ", " + *error;
    return false;
  }
  config.path = path;
  return true;
}
