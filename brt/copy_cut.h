// Copying text into a fixed character field.
#ifndef BRT_COPY_CUT_H
#define BRT_COPY_CUT_H

#include <cstring>

// Copies at most `N - 1` characters of `value` into `field`, always ended;
// a null value leaves the field as it was.
template <size_t N>
void copy_cut(char (&field)[N], const char* value) {
  if (value == nullptr) return;
  const size_t len = strnlen(value, N - 1);
  memcpy(field, value, len);
  field[len] = '\0';
}

#endif
