/*
 * The JSON value: null, boolean, integer (any 64-bit value, signed or not,
 * kept exact), real, string, array or object. Objects keep their members
 * ordered by key; arrays keep their order.
 */
#ifndef PLATFORM_JSON_VALUE_JSON_SPIRIT_VALUE_H
#define PLATFORM_JSON_VALUE_JSON_SPIRIT_VALUE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace json_spirit {

enum Value_type {
  obj_type = 0,
  array_type = 1,
  str_type = 2,
  secure_str_type = 3,
  bool_type = 4,
  int_type = 5,
  real_type = 6,
  null_type = 7
};

// "object", "array", ... for messages.
const char* value_type_name(Value_type type);

// Every failure of the value layer: a wrong type, a missing member, a number
// out of range, text that is not JSON.
class Value_Error : public std::runtime_error {
 public:
  explicit Value_Error(const std::string& what) : std::runtime_error(what) {}
};

class Value;
typedef std::map<std::string, Value> Object;
typedef std::vector<Value> Array;

class Value {
 public:
  Value() noexcept : type_(null_type), uint64_(false) { u_.i = 0; }
  Value(const Object& obj);
  Value(Object&& obj);
  Value(const Array& arr);
  Value(Array&& arr);
  Value(const std::string& str);
  Value(std::string&& str);
  // A null pointer gives the null value.
  Value(const char* str);
  Value(char* str) : Value(static_cast<const char*>(str)) {}
  Value(bool b) noexcept : type_(bool_type), uint64_(false) { u_.i = 0; u_.b = b; }
  Value(double d) noexcept : type_(real_type), uint64_(false) { u_.d = d; }

  // Every integer width; never chosen for bool or characters.
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>,
                             int> = 0>
  Value(T n) noexcept : type_(int_type) {
    if constexpr (std::is_signed_v<T>) {
      uint64_ = false;
      u_.i = static_cast<int64_t>(n);
    } else {
      uint64_ = static_cast<uint64_t>(n) > static_cast<uint64_t>(INT64_MAX);
      u_.u = static_cast<uint64_t>(n);
    }
  }

  // Other pointers would silently become booleans.
  template <typename T>
  Value(T*) = delete;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  void swap(Value& other) noexcept;

  Value_type type() const { return type_; }
  bool is_null() const { return type_ == null_type; }
  // An integer above INT64_MAX.
  bool is_uint64() const { return type_ == int_type && uint64_; }

  // The typed accessors throw Value_Error on another type, and the integer
  // ones on a number that does not fit.
  const Object& get_obj() const;
  Object& get_obj();
  const Array& get_array() const;
  Array& get_array();
  const std::string& get_str() const;
  bool get_bool() const;
  int get_int() const;
  int64_t get_int64() const;
  uint64_t get_uint64() const;
  double get_real() const;  // integers too

  // The number into T when it is an integer that fits; false otherwise.
  template <typename T>
  bool to_integer(T& out) const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  void clear() noexcept;
  [[noreturn]] void type_error(const char* wanted) const;

  Value_type type_;
  bool uint64_;  // int_type: u_.u holds a value above INT64_MAX
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    std::string* s;
    Object* o;
    Array* a;
  } u_;
};

template <typename T>
bool Value::to_integer(T& out) const {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (type_ != int_type) return false;
  if (uint64_) {
    if (static_cast<uint64_t>(std::numeric_limits<T>::max()) < u_.u) return false;
    out = static_cast<T>(u_.u);
    return true;
  }
  const int64_t n = u_.i;
  if constexpr (std::is_signed_v<T>) {
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return false;
  } else {
    if (n < 0 || static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return false;
  }
  out = static_cast<T>(n);
  return true;
}

}  // namespace json_spirit

#endif
