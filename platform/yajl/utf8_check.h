#ifndef PLATFORM_YAJL_UTF8_CHECK_H
#define PLATFORM_YAJL_UTF8_CHECK_H

#include <cstddef>

// Whether text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. yajl's own check lets all three through.
bool utf8_is_valid(const char* text, size_t len);

#endif
