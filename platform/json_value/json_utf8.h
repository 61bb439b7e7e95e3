/*
 * Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
 */
#ifndef PLATFORM_JSON_VALUE_JSON_UTF8_H
#define PLATFORM_JSON_VALUE_JSON_UTF8_H

#include <cstddef>

namespace json_spirit {

// Length of the valid prefix of `text`: `length` when all of it is valid.
size_t utf8_valid_prefix(const unsigned char* text, size_t length);

inline bool is_valid_utf8(const unsigned char* text, size_t length) {
  return utf8_valid_prefix(text, length) == length;
}

}  // namespace json_spirit

#endif
