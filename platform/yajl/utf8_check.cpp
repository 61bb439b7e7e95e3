/*
 * Checks UTF-8 strictly by walking lead bytes and their continuation bytes, and replaces each byte
 * outside a valid sequence with U+FFFD.
 */
#include "platform/yajl/utf8_check.h"

size_t utf8_valid_prefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;       // overlong
      else if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;       // overlong
      else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    // A sequence cut short by the end of the text is invalid, and the second byte must fall in
    // [lo, hi]: E0 80 80 is refused because after E0 it must be at least A0.
    if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    i += len;
  }
  return n;
}

std::string utf8_replace_invalid(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t valid = utf8_valid_prefix(p, text.size());
  if (valid == text.size()) return text;
  std::string clean;
  size_t at = 0;
  while (at < text.size()) {
    // Each pass copies the next valid run and replaces only the one byte that stopped it, so
    // "a\xE2\x82" becomes "a" followed by two U+FFFD.
    valid = utf8_valid_prefix(p + at, text.size() - at);
    clean.append(text, at, valid);
    at += valid;
    if (at < text.size()) {
      clean += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return clean;
}
