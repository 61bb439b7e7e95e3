/*
 * Fluent building of objects:
 *
 *   insert(obj)("name", name)("size", 42)("list", skip_if(std::move(a), a_empty));
 *   Value v = Object_Maker()("vol", vol)("bak", bak);
 *
 * Inserting replaces a member of the same key.
 */
#ifndef JSON_SPIRIT_JSON_INSERTER_H
#define JSON_SPIRIT_JSON_INSERTER_H

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

// An array that is inserted only when `valid`.
template <typename T>
struct Skip_Inserting_Tag {
  T& value;
  const bool valid;
};

inline Skip_Inserting_Tag<Array> skip_if(Array&& value, bool skip) { return {value, !skip}; }

class Object_Inserter {
 public:
  explicit Object_Inserter(Object& o) : obj(o) {}

  Object_Inserter& operator()(const std::string& key, Value value) {
    obj[key] = std::move(value);
    return *this;
  }

  template <std::size_t N, typename V, std::enable_if_t<std::is_constructible_v<Value, V&&>, int> = 0>
  Object_Inserter&& operator()(const char (&key)[N], V&& value) && {
    obj[std::string(key)] = Value(std::forward<V>(value));
    return std::move(*this);
  }

  Object_Inserter& operator()(const std::string& key, Skip_Inserting_Tag<Array> tag) {
    if (tag.valid) obj[key] = Value(std::move(tag.value));
    return *this;
  }

  operator Object&() { return obj; }
  operator const Object&() const { return obj; }
  operator Object*() { return &obj; }
  operator const Object*() const { return &obj; }

  Object& obj;
};

inline Object_Inserter insert(Object& obj) { return Object_Inserter(obj); }

// A new object value with its own inserter. Not copyable or movable: the
// inserter of a copy would still fill the source's object. Take the result
// as a Value (`Value v = Object_Maker()(...)`), which moves the object out.
class Object_Maker : public Value, public Object_Inserter {
 public:
  Object_Maker() : Value(Object()), Object_Inserter(get_obj()) {}
  Object_Maker(const Object_Maker&) = delete;
  Object_Maker& operator=(const Object_Maker&) = delete;

  template <std::size_t N>
  Object_Maker& operator()(const char (&key)[N], const char* value) & {
    add(key, value);
    return *this;
  }

  template <std::size_t N>
  Object_Maker&& operator()(const char (&key)[N], const char* value) && {
    add(key, value);
    return std::move(*this);
  }

 private:
  void add(const char* key, const char* value) { obj[std::string(key)] = Value(value); }
};

}  // namespace json_spirit

#endif
