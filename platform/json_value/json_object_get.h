/*
 * Reading the members of an object. The plain getters return whether they
 * filled the target and leave it untouched otherwise; the `_or_throw` getters
 * throw Value_Error naming the key when the member is missing, of another
 * type or out of range.
 */
#ifndef PLATFORM_JSON_VALUE_JSON_OBJECT_GET_H
#define PLATFORM_JSON_VALUE_JSON_OBJECT_GET_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

// The member, or null when there is none.
const Value* object_get_value(const Object& obj, const std::string& key);
Value* object_get_value(Object& obj, const std::string& key);

bool object_get(const Object& obj, const std::string& key, std::string& out);
bool object_get(const Object& obj, const std::string& key, bool& out);
bool object_get(const Object& obj, const std::string& key, double& out);
bool object_get(const Object& obj, const std::string& key, Array& out);
bool object_get(const Object& obj, const std::string& key, Object& out);

// Any integer type: an integer member whose value fits in T.
template <typename T,
          std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
bool object_get(const Object& obj, const std::string& key, T& out) {
  const Value* v = object_get_value(obj, key);
  return v && v->to_integer(out);
}

// The member when it has that type, else null.
const std::string* object_get_str(const Object& obj, const std::string& key);
std::string* object_get_str(Object& obj, const std::string& key);
const Array* object_get_array(const Object& obj, const std::string& key);
Array* object_get_array(Object& obj, const std::string& key);
const Object* object_get_obj(const Object& obj, const std::string& key);
Object* object_get_obj(Object& obj, const std::string& key);

const std::string& object_get_str_or_throw(const Object& obj, const std::string& key);
std::string& object_get_str_or_throw(Object& obj, const std::string& key);
const Array& object_get_array_or_throw(const Object& obj, const std::string& key);
Array& object_get_array_or_throw(Object& obj, const std::string& key);
const Object& object_get_obj_or_throw(const Object& obj, const std::string& key);
Object& object_get_obj_or_throw(Object& obj, const std::string& key);
bool object_get_bool_or_throw(const Object& obj, const std::string& key);
double object_get_real_or_throw(const Object& obj, const std::string& key);
int64_t object_get_int64_or_throw(const Object& obj, const std::string& key);
uint64_t object_get_uint64_or_throw(const Object& obj, const std::string& key);

// The Value_Error for `key`: "key \"port\": <why>".
[[noreturn]] void throw_key_error(const std::string& key, const std::string& why);

}  // namespace json_spirit

#endif
