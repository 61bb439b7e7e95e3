// printf-style formatting into a std::string, replacing or appending.
#ifndef BRT_STRING_SPRINTF_H
#define BRT_STRING_SPRINTF_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

// Formats after the first `out.size()` characters when appending, else
// over the whole string. Returns the new size of `out`, or the negative
// result of the formatter; then an appended-to string keeps its old text
// and a replaced one is emptied.
template <typename C>
int string_vsprintf(std::basic_string<C>& out, const C* fmt, va_list args, bool append) {
  static_assert(std::is_same<C, char>::value, "formats char text");
  const size_t old_size = out.size();
  const size_t base = append ? old_size : 0;
  for (;;) {
    size_t room = out.size() - base;
    if (room < 128) {
      room = 128;
      out.resize(base + room);
    }
    va_list try_args;
    va_copy(try_args, args);
    const int n = std::vsnprintf(&out[base], room, fmt, try_args);
    va_end(try_args);
    if (n < 0) {
      if (append) {
        out.resize(old_size);
      } else {
        std::basic_string<C>().swap(out);
      }
      return n;
    }
    const size_t length = static_cast<size_t>(n);
    if (length < room) {
      out.resize(base + length);
      return static_cast<int>(out.size());
    }
    out.resize(length == room + 1 ? base + length + 129 : base + length + 1);
  }
}

// Replaces the contents of `out`.
template <typename C>
int string_sprintf(std::basic_string<C>& out, const C* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = string_vsprintf(out, fmt, args, false);
  va_end(args);
  return n;
}

// The narrow form, preferred over the template, so that the compiler checks
// the arguments against the format (a format attribute cannot name a
// template's dependent type).
inline int string_sprintf(std::string& out, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

inline int string_sprintf(std::string& out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = string_vsprintf(out, fmt, args, false);
  va_end(args);
  return n;
}

#endif
