#ifndef PLATFORM_YAJL_UTF8_CHECK_H
#define PLATFORM_YAJL_UTF8_CHECK_H

#include <cstddef>
#include <string>

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
// yajl's own check lets all three through.

// Length of the valid prefix of `text`: `len` when all of it is valid.
size_t utf8_valid_prefix(const unsigned char* text, size_t len);

inline bool utf8_is_valid(const char* text, size_t len) {
  return utf8_valid_prefix(reinterpret_cast<const unsigned char*>(text), len) == len;
}

// `text` with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, as UTF-8 readers show such bytes.
std::string utf8_replace_invalid(const std::string& text);

#endif
