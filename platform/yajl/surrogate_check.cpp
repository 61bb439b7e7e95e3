#include "platform/yajl/surrogate_check.h"

size_t Surrogate_Checker::scan(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!step(static_cast<unsigned char>(p[i]))) return i;
  return n;
}

bool Surrogate_Checker::step(unsigned char c) {
  switch (state_) {
    case OUTSIDE:
      if (c == '"') state_ = INSIDE;
      return true;
    case INSIDE:
      if (c == '"') state_ = OUTSIDE;
      else if (c == '\\') state_ = ESCAPE;
      return true;
    case ESCAPE:
      state_ = c == 'u' ? HEX : INSIDE;
      code_ = 0;
      digits_ = 0;
      return true;
    case HEX:
      return hex(c);
    case WANT_BACKSLASH:
      state_ = WANT_U;
      return c == '\\';
    case WANT_U:
      state_ = HEX;
      code_ = 0;
      digits_ = 0;
      return c == 'u';
  }
  return true;
}

bool Surrogate_Checker::hex(unsigned char c) {
  unsigned d;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  else {
    state_ = INSIDE;  // not an escape yajl accepts
    want_low_ = false;
    return true;
  }
  code_ = code_ << 4 | d;
  if (++digits_ < 4) return true;
  const bool high = code_ >= 0xD800 && code_ <= 0xDBFF;
  const bool low = code_ >= 0xDC00 && code_ <= 0xDFFF;
  if (want_low_ != low || (want_low_ && high)) return false;
  want_low_ = high;
  state_ = high ? WANT_BACKSLASH : INSIDE;
  return true;
}
