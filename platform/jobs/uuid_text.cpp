/*
 * Parses the textual UUID form into its 16 bytes.
 */
#include "platform/jobs/uuid_text.h"

#include <cstring>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool uuid_string_to_binary(const std::string& text, unsigned char out[16]) {
  std::memset(out, 0, 16);
  if (text.size() != 36) return false;
  unsigned char bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // Positions 8, 13, 18 and 23 must be dashes; the other 32 characters pair into 16 bytes, so
    // i+1 stays inside the 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<unsigned char>(hi << 4 | lo);
    i += 2;
  }
  // The bytes reach out only after the whole text parsed, so any failure leaves it zeroed.
  std::memcpy(out, bytes, 16);
  return true;
}
