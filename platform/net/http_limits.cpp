/*
 * Parses one "name=number" word into a single HTTP_Limits field, and leaves the limits untouched
 * unless both the name and the number are accepted.
 */
#include "platform/net/http_limits.h"

#include <cerrno>
#include <climits>

#include "brt/natoi.h"

bool set_http_limit(HTTP_Limits& limits, const std::string& arg) {
  const size_t equals = arg.find('=');
  if (equals == std::string::npos) return false;
  const char* begin = arg.c_str() + equals + 1;
  const char* end = arg.c_str() + arg.size();
  const char* stop = nullptr;
  errno = 0;
  const long value = natoi<long>(begin, end, &stop);
  // The parse must consume everything after '=' and leave errno at 0: "worker_idle_ms=" (no
  // digits) and "worker_idle_ms=5s" (stops at 's') are both refused.
  if (errno != 0 || stop != end || begin == end) return false;
  const std::string name = arg.substr(0, equals);
  // Every name needs at least 1, and the upper bounds keep each cast to the field's type lossless.
  if (name == "request_time_limit_ms" && value >= 1 && value <= INT_MAX) {
    limits.request_time_limit_ms = static_cast<int>(value);
    return true;
  }
  if (name == "connections_per_peer" && value >= 1 && value <= HTTP_Limits::MAX_CONNECTIONS_PER_PEER) {
    limits.connections_per_peer = static_cast<size_t>(value);
    return true;
  }
  if (name == "worker_idle_ms" && value >= 1 && value <= INT_MAX) {
    limits.worker_idle_ms = static_cast<int>(value);
    return true;
  }
  return false;
}
