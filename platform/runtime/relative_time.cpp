#include "platform/runtime/relative_time.h"

namespace {

// Two digits at `p` below `limit`.
bool two_digits(const char* p, unsigned limit, unsigned& out) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  out = static_cast<unsigned>(p[0] - '0') * 10 + static_cast<unsigned>(p[1] - '0');
  return out < limit;
}

}  // namespace

bool relative_time_to_seconds(const char* text, size_t length, uint32_t* seconds) {
  if (!text || !seconds) return false;
  // The hour has one or two digits; the rest is ":MM" and maybe ":SS".
  size_t hour_len = (length == 4 || length == 7) ? 1 : 2;
  if (length != hour_len + 3 && length != hour_len + 6) return false;
  unsigned hour = 0, minute = 0, second = 0;
  if (hour_len == 1) {
    if (text[0] < '0' || text[0] > '9') return false;
    hour = static_cast<unsigned>(text[0] - '0');
  } else if (!two_digits(text, 24, hour)) {
    return false;
  }
  const char* p = text + hour_len;
  if (p[0] != ':' || !two_digits(p + 1, 60, minute)) return false;
  if (length == hour_len + 6 && (p[3] != ':' || !two_digits(p + 4, 60, second))) return false;
  *seconds = hour * 3600 + minute * 60 + second;
  return true;
}
