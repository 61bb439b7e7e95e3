#ifndef BRT_SMART_PTR_MACROS_H
#define BRT_SMART_PTR_MACROS_H

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Runs a callable once at scope exit unless released.
template <typename F>
class Scoped_Deleter {
 public:
  explicit Scoped_Deleter(F f) : del(std::move(f)), valid(true) {}

  Scoped_Deleter(Scoped_Deleter&& other) noexcept(std::is_nothrow_move_constructible<F>::value)
      : del(std::move(other.del)), valid(other.valid) {
    other.valid = false;
  }
  Scoped_Deleter(const Scoped_Deleter&) = delete;
  Scoped_Deleter& operator=(const Scoped_Deleter&) = delete;
  Scoped_Deleter& operator=(Scoped_Deleter&&) = delete;

  ~Scoped_Deleter() { reset(); }

  // Runs the callable if still armed; cleared first, so a callable that
  // throws or comes back here is not run twice.
  void reset() {
    if (!valid) return;
    valid = false;
    del();
  }

  void release() { valid = false; }

 private:
  F del;
  bool valid;
};

template <typename F>
Scoped_Deleter<std::decay_t<F>> make_deleter(F&& f) {
  return Scoped_Deleter<std::decay_t<F>>(std::forward<F>(f));
}

// An owning pointer to a new T (value-initialised without arguments); null
// when memory runs out. errno is left alone.
template <typename T, typename... Args>
std::unique_ptr<T> make_unique_nothrow(Args&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

namespace brt {
using std::make_unique;
}

#endif
