// Small inline helpers: character case and file type.
#ifndef BRT_INLINE_UTIL_H
#define BRT_INLINE_UTIL_H

#include <sys/stat.h>

// ASCII only: every character outside 'A'..'Z' is returned unchanged.
inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Follows symbolic links.
inline bool is_regular_file(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

#endif
