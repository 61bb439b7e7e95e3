/*
 * Making a value into a new, empty container in place.
 */
#ifndef JSON_SPIRIT_JSON_VALUE_BUILDERS_H
#define JSON_SPIRIT_JSON_VALUE_BUILDERS_H

#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

// Whatever the value held is discarded.
inline Object& to_new_object(Value& value) {
  value = Value(Object());
  return value.get_obj();
}

inline Array& to_new_array(Value& value) {
  value = Value(Array());
  return value.get_array();
}

// The reference lasts until the array is next resized.
inline Object& append_new_object(Array& array) {
  array.emplace_back(Object());
  return array.back().get_obj();
}

}  // namespace json_spirit

#endif
