// What an exported factory made. A host looks factories up by name and
// cannot know their return type, so it asks the object itself: every
// factory a host loads makes a polymorphic object, whose virtual table
// names its class and where the whole object begins (the C++ ABI's
// layout). A factory of the wrong kind is then refused instead of being
// called through the wrong class.
#ifndef BRT_FACTORY_KIND_H
#define BRT_FACTORY_KIND_H

#include <cxxabi.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <typeinfo>

namespace brt {

// The most-derived class of the polymorphic object at `object`.
inline const std::type_info& made_type(const void* object) {
  const void* const* vtable = *static_cast<const void* const* const*>(object);
  return *static_cast<const std::type_info*>(vtable[-1]);
}

// `object` as a Base when its class derives from Base (publicly and once);
// null otherwise.
template <typename Base>
Base* made_as(void* object) {
  if (object == nullptr) return nullptr;
  const std::ptrdiff_t* vtable = *static_cast<const std::ptrdiff_t* const*>(object);
  void* whole = static_cast<char*>(object) + vtable[-2];
  // The check a catch clause makes: it also moves the pointer to the Base.
  if (!typeid(Base).__do_catch(&made_type(object), &whole, 1)) return nullptr;
  return static_cast<Base*>(whole);
}

// A class's name as written in the source.
inline std::string class_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  return text;
}

}  // namespace brt

#endif
