// The reversible escape that keeps a name one blank-free token of a line.
#include "ndmp/core/ndmfhdb.h"

namespace {

bool stands_for_itself(unsigned char c) {
  return (c >= '!' && c <= '$') || (c >= '&' && c <= '~');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Room is checked before each character is written, so a name that does
// not fit ends with whole characters and never runs past dst.
int ndmcstr_from_str(const char* src, char* dst, size_t size) {
  static const char hex_digits[] = "0123456789ABCDEF";
  if (size == 0) return -1;
  size_t room = size - 1, n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p; p++) {
    bool plain = stands_for_itself(*p);
    if (n + (plain ? 1 : 3) > room) {
      dst[n] = '\0';
      return -1;
    }
    if (plain) {
      dst[n++] = static_cast<char>(*p);
    } else {
      dst[n++] = '%';
      dst[n++] = hex_digits[*p >> 4];
      dst[n++] = hex_digits[*p & 0xF];
    }
  }
  dst[n] = '\0';
  return static_cast<int>(n);
}

int ndmcstr_to_str(const char* src, char* dst, size_t size) {
  if (size == 0) return -1;
  size_t n = 0;
  for (const char* p = src; *p;) {
    char c = *p++;
    if (c == '%') {
      int high = hex_value(p[0]);
      int low = high < 0 ? -1 : hex_value(p[1]);
      // A NUL would cut the name short of what the escape said.
      if (low < 0 || (high | low) == 0) {
        dst[n] = '\0';
        return -2;
      }
      c = static_cast<char>(high << 4 | low);
      p += 2;
    }
    if (n + 1 > size - 1) {
      dst[n] = '\0';
      return -1;
    }
    dst[n++] = c;
  }
  dst[n] = '\0';
  return static_cast<int>(n);
}
