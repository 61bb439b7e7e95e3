/*
 * Typed reading of object members in one chained expression:
 *
 *   extract_or_throw(obj)("host", host)("port", port)("ssl", ssl);
 *
 * Without FG_THROW a missing or unusable member leaves its target as it was
 * (callers preset defaults); with it the read throws Value_Error naming the
 * key, and the chain stops there with the earlier targets filled.
 */
#ifndef JSON_SPIRIT_JSON_EXTRACTOR_H
#define JSON_SPIRIT_JSON_EXTRACTOR_H

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

enum Flag { FG_NOTHROW = 0, FG_THROW = 1, FG_BRK_UNT_CHROOT = 2 };
typedef unsigned int Flags;

// Reads an integer member into T through the 64-bit getter of T's sign. A
// number that does not fit in T throws instead of being cut.
template <typename T, bool Signed = std::is_signed_v<T>>
struct Integral_Getter;

template <typename T>
struct Integral_Getter<T, true> {
  static T object_get_or_throw(const Object& obj, const std::string& key) {
    const int64_t n = object_get_int64_or_throw(obj, key);
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<int64_t>(std::numeric_limits<T>::max()))
      throw_key_error(key, std::to_string(n) + " is out of range");
    return static_cast<T>(n);
  }
};

template <typename T>
struct Integral_Getter<T, false> {
  static T object_get_or_throw(const Object& obj, const std::string& key) {
    const uint64_t n = object_get_uint64_or_throw(obj, key);
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      throw_key_error(key, std::to_string(n) + " is out of range");
    return static_cast<T>(n);
  }
};

// One member into a value target: string, array, object, bool, real,
// integer or enumeration. Throws only when `throws` is set.
template <typename T>
void object_get_may_throw(const Object& obj, const std::string& key, T& target, bool throws) {
  if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> n{};
    if (throws) {
      n = Integral_Getter<std::underlying_type_t<T>>::object_get_or_throw(obj, key);
    } else if (!object_get(obj, key, n)) {
      return;
    }
    target = static_cast<T>(n);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (throws) target = object_get_bool_or_throw(obj, key);
    else object_get(obj, key, target);
  } else if constexpr (std::is_integral_v<T>) {
    if (throws) target = Integral_Getter<T>::object_get_or_throw(obj, key);
    else object_get(obj, key, target);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (throws) target = static_cast<T>(object_get_real_or_throw(obj, key));
    else object_get(obj, key, target);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (throws) target = object_get_str_or_throw(obj, key);
    else object_get(obj, key, target);
  } else if constexpr (std::is_same_v<T, Array>) {
    if (throws) {
      Array copy(object_get_array_or_throw(obj, key));
      target.swap(copy);
    } else {
      object_get(obj, key, target);
    }
  } else {
    static_assert(std::is_same_v<T, Object>, "no JSON reading for this target type");
    if (throws) {
      Object copy(object_get_obj_or_throw(obj, key));
      target.swap(copy);
    } else {
      object_get(obj, key, target);
    }
  }
}

// The member when present and of type T, else `def`.
template <typename T>
T object_get_or_default(const Object& obj, const std::string& key, const T& def) {
  T value{};
  return object_get(obj, key, value) ? value : def;
}

// Pointer to the member of that type, null when there is none.
template <typename T>
T* object_get_any_ptr(const Object& obj, const std::string& key) {
  static_assert(std::is_const_v<T>, "a pointer into a constant object must be to const");
  if constexpr (std::is_same_v<T, const std::string>) return object_get_str(obj, key);
  else if constexpr (std::is_same_v<T, const Array>) return object_get_array(obj, key);
  else {
    static_assert(std::is_same_v<T, const Object>, "no JSON pointer for this target type");
    return object_get_obj(obj, key);
  }
}

// Value targets: the member is copied into the target.
template <typename E, bool Const>
class Object_Value_Extractor {
 protected:
  template <typename T>
  void extract_value(const std::string& key, T& target, bool throws) {
    object_get_may_throw(static_cast<E&>(*this).obj_, key, target, throws);
  }
};

// Pointer targets: the target points at the member inside the object and
// stays valid while the object is not changed. `Const`: pointers to const.
template <typename E, bool Const>
class Object_Pointer_Extractor {
 protected:
  template <typename T>
  void extract_pointer(const std::string& key, T*& target, bool throws) {
    static_assert(!Const || std::is_const_v<T>, "this extractor gives pointers to const members only");
    using Plain = std::remove_const_t<T>;
    auto& obj = static_cast<E&>(*this).obj_;
    if constexpr (std::is_same_v<Plain, std::string>) {
      target = throws ? &object_get_str_or_throw(obj, key) : object_get_str(obj, key);
    } else if constexpr (std::is_same_v<Plain, Array>) {
      target = throws ? &object_get_array_or_throw(obj, key) : object_get_array(obj, key);
    } else {
      static_assert(std::is_same_v<Plain, Object>, "no JSON pointer for this target type");
      target = throws ? &object_get_obj_or_throw(obj, key) : object_get_obj(obj, key);
    }
  }
};

// Calls back into the value or the pointer reader by the target's kind.
template <typename E>
class Callbackable_T {
 protected:
  template <typename T>
  void call_back(const std::string& key, T& target, bool throws) {
    E& e = static_cast<E&>(*this);
    if constexpr (std::is_pointer_v<T>) e.extract_pointer(key, target, throws);
    else e.extract_value(key, target, throws);
  }
};

// The chained call; the extractor's flags decide whether it throws.
template <typename E>
class Flaggable_T {
 public:
  template <typename T>
  E& operator()(const std::string& key, T& target) {
    E& e = static_cast<E&>(*this);
    e.call_back(key, target, (e.flags_ & FG_THROW) != 0);
    return e;
  }
};

#define JSON_SPIRIT_EXTRACTOR_MIXINS(E, CONST_POINTERS)            \
  friend class Object_Value_Extractor<E, false>;                   \
  friend class Object_Pointer_Extractor<E, CONST_POINTERS>;        \
  friend class Callbackable_T<E>;                                  \
  friend class Flaggable_T<E>

class Const_Object_Extractor : public Object_Value_Extractor<Const_Object_Extractor, false>,
                               public Object_Pointer_Extractor<Const_Object_Extractor, true>,
                               public Callbackable_T<Const_Object_Extractor>,
                               public Flaggable_T<Const_Object_Extractor> {
 public:
  Const_Object_Extractor(const Object& obj, Flags flags) : obj_(obj), flags_(flags) {}

 private:
  JSON_SPIRIT_EXTRACTOR_MIXINS(Const_Object_Extractor, true);
  const Object& obj_;
  Flags flags_;
};

class Object_Extractor : public Object_Value_Extractor<Object_Extractor, false>,
                         public Object_Pointer_Extractor<Object_Extractor, false>,
                         public Callbackable_T<Object_Extractor>,
                         public Flaggable_T<Object_Extractor> {
 public:
  Object_Extractor(Object& obj, Flags flags) : obj_(obj), flags_(flags) {}

 private:
  JSON_SPIRIT_EXTRACTOR_MIXINS(Object_Extractor, false);
  Object& obj_;
  Flags flags_;
};

#undef JSON_SPIRIT_EXTRACTOR_MIXINS

inline Const_Object_Extractor extract(const Object& obj) { return Const_Object_Extractor(obj, FG_NOTHROW); }
inline Const_Object_Extractor extract_or_throw(const Object& obj) { return Const_Object_Extractor(obj, FG_THROW); }
inline Object_Extractor extract_or_throw(Object& obj) { return Object_Extractor(obj, FG_THROW); }

}  // namespace json_spirit

#endif
