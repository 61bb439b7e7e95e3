/*
 * Typed lookups of one member of a JSON object in three styles. object_get copies the value into
 * an out parameter and returns false for a missing key or another type; object_get_str,
 * object_get_array and object_get_obj return a pointer into the object or null; the _or_throw
 * forms return a reference or the value and throw Value_Error naming the key. Every form goes
 * through object_get_value, and the non-const overloads reuse the const checks.
 */
#include "platform/json_value/json_object_get.h"

namespace json_spirit {

// The message is the quoted key, then the reason, as in key "id": missing.
void throw_key_error(const std::string& key, const std::string& why) {
  throw Value_Error("key \"" + key + "\": " + why);
}

// One find per lookup; null for an absent key, otherwise a pointer to the member inside obj.
const Value* object_get_value(const Object& obj, const std::string& key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

Value* object_get_value(Object& obj, const std::string& key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

namespace {

// Secure strings count as strings, so every string getter accepts both kinds.
bool is_string(const Value& v) { return v.type() == str_type || v.type() == secure_str_type; }

// The member of `key` when `test` accepts it; throws otherwise.
template <typename O, typename Test>
auto& member_or_throw(O& obj, const std::string& key, Test test, const char* wanted) {
  // A missing key and a wrong type throw different messages: "missing", or the actual type name
  // followed by ", not " and the wanted kind.
  auto* v = object_get_value(obj, key);
  if (!v) throw_key_error(key, "missing");
  if (!test(*v)) throw_key_error(key, std::string(value_type_name(v->type())) + ", not " + wanted);
  return *v;
}

bool is_obj(const Value& v) { return v.type() == obj_type; }
bool is_array(const Value& v) { return v.type() == array_type; }
bool is_bool(const Value& v) { return v.type() == bool_type; }
// Integers count as numbers, so the real getters also accept integral members.
bool is_number(const Value& v) { return v.type() == int_type || v.type() == real_type; }
bool is_int(const Value& v) { return v.type() == int_type; }

}  // namespace

bool object_get(const Object& obj, const std::string& key, std::string& out) {
  const Value* v = object_get_value(obj, key);
  // On false, out is left untouched, so a caller may preset a default.
  if (!v || !is_string(*v)) return false;
  out = v->get_str();
  return true;
}

bool object_get(const Object& obj, const std::string& key, bool& out) {
  const Value* v = object_get_value(obj, key);
  if (!v || !is_bool(*v)) return false;
  out = v->get_bool();
  return true;
}

bool object_get(const Object& obj, const std::string& key, double& out) {
  const Value* v = object_get_value(obj, key);
  if (!v || !is_number(*v)) return false;
  // get_real on an integer member gives its value as a double.
  out = v->get_real();
  return true;
}

bool object_get(const Object& obj, const std::string& key, Array& out) {
  const Value* v = object_get_value(obj, key);
  if (!v || !is_array(*v)) return false;
  // `out` may hold the object itself: copy before assigning.
  Array copy(v->get_array());
  out.swap(copy);
  return true;
}

bool object_get(const Object& obj, const std::string& key, Object& out) {
  const Value* v = object_get_value(obj, key);
  if (!v || !is_obj(*v)) return false;
  // `out` may hold the object itself: copy before assigning.
  Object copy(v->get_obj());
  out.swap(copy);
  return true;
}

// A pointer into obj, or null when the key is absent or not a string; nothing is copied.
const std::string* object_get_str(const Object& obj, const std::string& key) {
  const Value* v = object_get_value(obj, key);
  return v && is_string(*v) ? &v->get_str() : nullptr;
}

std::string* object_get_str(Object& obj, const std::string& key) {
  // Shares the const lookup and casts the result back; obj itself is non-const, so the cast is
  // valid.
  return const_cast<std::string*>(object_get_str(static_cast<const Object&>(obj), key));
}

const Array* object_get_array(const Object& obj, const std::string& key) {
  const Value* v = object_get_value(obj, key);
  return v && is_array(*v) ? &v->get_array() : nullptr;
}

Array* object_get_array(Object& obj, const std::string& key) {
  Value* v = object_get_value(obj, key);
  return v && is_array(*v) ? &v->get_array() : nullptr;
}

const Object* object_get_obj(const Object& obj, const std::string& key) {
  const Value* v = object_get_value(obj, key);
  return v && is_obj(*v) ? &v->get_obj() : nullptr;
}

Object* object_get_obj(Object& obj, const std::string& key) {
  Value* v = object_get_value(obj, key);
  return v && is_obj(*v) ? &v->get_obj() : nullptr;
}

// Throws Value_Error instead of returning null; the reference points into obj.
const std::string& object_get_str_or_throw(const Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_string, "string").get_str();
}

std::string& object_get_str_or_throw(Object& obj, const std::string& key) {
  return const_cast<std::string&>(object_get_str_or_throw(static_cast<const Object&>(obj), key));
}

const Array& object_get_array_or_throw(const Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_array, "array").get_array();
}

Array& object_get_array_or_throw(Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_array, "array").get_array();
}

const Object& object_get_obj_or_throw(const Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_obj, "object").get_obj();
}

Object& object_get_obj_or_throw(Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_obj, "object").get_obj();
}

bool object_get_bool_or_throw(const Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_bool, "boolean").get_bool();
}

double object_get_real_or_throw(const Object& obj, const std::string& key) {
  return member_or_throw(obj, key, is_number, "number").get_real();
}

// Only int_type passes, so 3.0 is rejected as not an integer; when to_integer reports failure, the
// key's error says it is out of range.
int64_t object_get_int64_or_throw(const Object& obj, const std::string& key) {
  int64_t n = 0;
  if (!member_or_throw(obj, key, is_int, "integer").to_integer(n))
    throw_key_error(key, "out of range for a signed 64-bit integer");
  return n;
}

// The unsigned counterpart, with its own range message.
uint64_t object_get_uint64_or_throw(const Object& obj, const std::string& key) {
  uint64_t n = 0;
  if (!member_or_throw(obj, key, is_int, "integer").to_integer(n))
    throw_key_error(key, "out of range for an unsigned 64-bit integer");
  return n;
}

}  // namespace json_spirit
