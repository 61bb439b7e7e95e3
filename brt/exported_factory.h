#ifndef BRT_EXPORTED_FACTORY_H
#define BRT_EXPORTED_FACTORY_H

#include <cerrno>
#include <new>

// The factories that host processes look up by name:
//   extern "C" Base* _make_<Name>(void (**deleter)(void*));
//   extern "C" void _gobble_<Name>(void* object);
// _make_ stores its _gobble_ through a non-null deleter and returns a new
// Concrete as Base, or null with errno ENOMEM; no exception leaves it.
namespace brt {

typedef void (*Object_Deleter)(void*);

template <typename Base, typename Concrete>
Base* make_exported(Object_Deleter* deleter, Object_Deleter gobble) noexcept {
  if (deleter) *deleter = gobble;
  Base* object = nullptr;
  try {
    object = new (std::nothrow) Concrete();
  } catch (...) {
    object = nullptr;
  }
  if (!object) errno = ENOMEM;
  return object;
}

// Deletes through Base's virtual destructor; with_fini calls fini() first.
template <typename Base>
void gobble_exported(void* p, bool with_fini) noexcept {
  Base* object = static_cast<Base*>(p);
  if (!object) return;
  if (with_fini) {
    try {
      object->fini();
    } catch (...) {
    }
  }
  delete object;
}

}  // namespace brt

#define BRT_EXPORTED_FACTORY_I(Name, with_fini, Base, ...)                                    \
  extern "C" __attribute__((visibility("default"))) void _gobble_##Name(void* object) {      \
    brt::gobble_exported<Base>(object, with_fini);                                            \
  }                                                                                           \
  extern "C" __attribute__((visibility("default"))) Base* _make_##Name(                       \
      brt::Object_Deleter* deleter) {                                                         \
    return brt::make_exported<Base, __VA_ARGS__>(deleter, &_gobble_##Name);                   \
  }

// Factory whose deleter only deletes.
#define BRT_EXPORTED_FACTORY(Name, Base, ...) BRT_EXPORTED_FACTORY_I(Name, false, Base, __VA_ARGS__)

// Factory whose deleter calls fini() before deleting (the creators).
#define BRT_EXPORTED_FACTORY_FINI(Name, Base, ...) \
  BRT_EXPORTED_FACTORY_I(Name, true, Base, __VA_ARGS__)

#endif
