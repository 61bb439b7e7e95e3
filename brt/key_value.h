// Tables that map names to values. A table is an array of rows ended by a
// row whose key is null; that row carries the table's fallback value.
#ifndef BRT_KEY_VALUE_H
#define BRT_KEY_VALUE_H

#include <cstddef>
#include <cstring>
#include <type_traits>

template <typename V>
struct Key2_Value_T {
  const char* key;
  size_t len;  // length of key
  V value;
};

// The first row whose key is exactly the first `len` characters of `name`;
// the end row when none is.
template <typename V>
const Key2_Value_T<V>* get_key_value_entry(const Key2_Value_T<V>* table, const char* name,
                                           size_t len) {
  for (; table->key != nullptr; ++table) {
    if (table->len == len && name != nullptr && std::strncmp(table->key, name, len) == 0)
      return table;
  }
  return table;
}

// The first row holding `value`; the end row when none does. The value is
// not deduced, so a literal of another integer type still finds its row.
template <typename V>
const Key2_Value_T<V>* get_key_value_entry(const Key2_Value_T<V>* table,
                                           typename std::remove_cv<V>::type value) {
  for (; table->key != nullptr; ++table) {
    if (table->value == value) return table;
  }
  return table;
}

#endif
