/*
 * Implements Value as a tagged union. type_ picks the live union member, and objects, arrays and
 * strings live on the heap behind owning pointers: copying deep-copies them, moving steals them
 * and clear() deletes them. Integers carry a flag telling whether u_.u holds a value above
 * INT64_MAX, so every 64-bit integer stays exact. The typed getters check type_ first and throw
 * Value_Error through type_error, naming both the held and the wanted type.
 */
#include "platform/json_value/json_spirit_value.h"

#include <utility>

namespace json_spirit {

// The switch lists every enumerator with no default. "unknown" covers a value cast from an integer
// outside the enum.
const char* value_type_name(Value_type type) {
  switch (type) {
    case obj_type: return "object";
    case array_type: return "array";
    case str_type: return "string";
    case secure_str_type: return "secure string";
    case bool_type: return "boolean";
    case int_type: return "integer";
    case real_type: return "real";
    case null_type: return "null";
  }
  return "unknown";
}

Value::Value(const Object& obj) : type_(obj_type), uint64_(false) { u_.o = new Object(obj); }
Value::Value(Object&& obj) : type_(obj_type), uint64_(false) { u_.o = new Object(std::move(obj)); }
Value::Value(const Array& arr) : type_(array_type), uint64_(false) { u_.a = new Array(arr); }
Value::Value(Array&& arr) : type_(array_type), uint64_(false) { u_.a = new Array(std::move(arr)); }
Value::Value(const std::string& str) : type_(str_type), uint64_(false) { u_.s = new std::string(str); }
Value::Value(std::string&& str) : type_(str_type), uint64_(false) {
  u_.s = new std::string(std::move(str));
}

Value::Value(const char* str) : type_(null_type), uint64_(false) {
  // The union is zeroed first, so a null pointer leaves a fully defined null value.
  u_.i = 0;
  if (str) {
    u_.s = new std::string(str);
    type_ = str_type;
  }
}

Value::Value(const Value& other) : type_(other.type_), uint64_(other.uint64_) {
  // Scalars copy the union bits. Owned types get a fresh heap copy, so the two values never share
  // storage.
  switch (other.type_) {
    case obj_type: u_.o = new Object(*other.u_.o); break;
    case array_type: u_.a = new Array(*other.u_.a); break;
    case str_type:
    case secure_str_type: u_.s = new std::string(*other.u_.s); break;
    default: u_ = other.u_; break;
  }
}

Value::Value(Value&& other) noexcept : type_(other.type_), uint64_(other.uint64_), u_(other.u_) {
  // The source becomes null, so its destructor deletes nothing that now belongs here.
  other.type_ = null_type;
  other.uint64_ = false;
  other.u_.i = 0;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copy, then swap: if the copy throws, *this is unchanged, and the old contents are freed when
    // copy ends.
    Value copy(other);
    swap(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old contents may own `other` (v = v.get_array()[0]): release them
    // only after taking it.
    Value taken(std::move(other));
    swap(taken);
  }
  return *this;
}

Value::~Value() { clear(); }

void Value::swap(Value& other) noexcept {
  std::swap(type_, other.type_);
  std::swap(uint64_, other.uint64_);
  std::swap(u_, other.u_);
}

void Value::clear() noexcept {
  switch (type_) {
    case obj_type: delete u_.o; break;
    case array_type: delete u_.a; break;
    case str_type:
    case secure_str_type: delete u_.s; break;
    default: break;
  }
  // Resetting to null after freeing leaves a valid value that can be assigned again.
  type_ = null_type;
  uint64_ = false;
  u_.i = 0;
}

void Value::type_error(const char* wanted) const {
  throw Value_Error(std::string("value is ") + value_type_name(type_) + ", not " + wanted);
}

const Object& Value::get_obj() const {
  if (type_ != obj_type) type_error("object");
  return *u_.o;
}

Object& Value::get_obj() {
  if (type_ != obj_type) type_error("object");
  return *u_.o;
}

const Array& Value::get_array() const {
  if (type_ != array_type) type_error("array");
  return *u_.a;
}

Array& Value::get_array() {
  if (type_ != array_type) type_error("array");
  return *u_.a;
}

const std::string& Value::get_str() const {
  if (type_ != str_type && type_ != secure_str_type) type_error("string");
  return *u_.s;
}

bool Value::get_bool() const {
  if (type_ != bool_type) type_error("boolean");
  return u_.b;
}

namespace {

template <typename T>
T checked_integer(const Value& v, const char* name) {
  T n = 0;
  // The type is checked before the range so the two failures give different messages. For example,
  // the integer 3000000000 read by get_int fails with "integer out of range for int".
  if (v.type() != int_type) throw Value_Error(std::string("value is ") + value_type_name(v.type()) + ", not integer");
  if (!v.to_integer(n)) throw Value_Error(std::string("integer out of range for ") + name);
  return n;
}

}  // namespace

int Value::get_int() const { return checked_integer<int>(*this, "int"); }
int64_t Value::get_int64() const { return checked_integer<int64_t>(*this, "signed 64-bit integer"); }
uint64_t Value::get_uint64() const { return checked_integer<uint64_t>(*this, "unsigned 64-bit integer"); }

double Value::get_real() const {
  if (type_ == real_type) return u_.d;
  // Integers convert to double, which can round above 2^53: 9007199254740993 becomes
  // 9007199254740992.
  if (type_ == int_type) return uint64_ ? static_cast<double>(u_.u) : static_cast<double>(u_.i);
  type_error("real");
}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case obj_type: return *u_.o == *other.u_.o;
    case array_type: return *u_.a == *other.u_.a;
    case str_type:
    case secure_str_type: return *u_.s == *other.u_.s;
    case bool_type: return u_.b == other.u_.b;
    // Integers compare by the flag and the raw 64 bits. Signed values and unsigned ones up to
    // INT64_MAX both leave the flag clear with the same bits, so Value(int64_t(5)) equals
    // Value(5u). An integer never equals a real: 1 differs from 1.0. Reals use ==, so NaN is not
    // equal to itself.
    case int_type: return uint64_ == other.uint64_ && u_.u == other.u_.u;
    case real_type: return u_.d == other.u_.d;
    case null_type: return true;
  }
  return false;
}

}  // namespace json_spirit
