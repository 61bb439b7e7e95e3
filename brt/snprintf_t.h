// printf-style text without a fixed limit: formats into an inline buffer of
// N characters and moves to the heap only for longer texts.
#ifndef BRT_SNPRINTF_T_H
#define BRT_SNPRINTF_T_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

template <size_t N, typename C = char>
class snprintf_t {
  static_assert(std::is_same<C, char>::value, "formats char text");
  static_assert(N > 0, "needs room for the terminator");

 public:
  explicit snprintf_t(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
      : len_(0), ptr_(nullptr), size_(0) {
    buf_[0] = '\0';
    va_list args;
    va_start(args, fmt);
    vset(fmt, args);
    va_end(args);
  }

  ~snprintf_t() { std::free(ptr_); }

  // Owns ptr_.
  snprintf_t(const snprintf_t&) = delete;
  snprintf_t& operator=(const snprintf_t&) = delete;

  // The formatted length, or -1 when memory ran out or the format failed
  // (the text is then empty). `args` is left for the caller to va_end.
  int vset(const char* fmt, va_list args) {
    for (;;) {
      C* target = ptr_ ? ptr_ : buf_;
      const size_t size = ptr_ ? size_ : N;
      va_list try_args;
      va_copy(try_args, args);
      const int n = std::vsnprintf(target, size, fmt, try_args);
      va_end(try_args);
      if (n < 0) return fail();
      len_ = n;
      if (static_cast<size_t>(n) < size) return n;

      const size_t length = static_cast<size_t>(n);
      const size_t need = length == size + 1 ? 2 * length + 1 : length + 1;
      void* grown = std::realloc(ptr_, need);
      if (grown == nullptr) return fail();
      ptr_ = static_cast<C*>(grown);
      size_ = need;
    }
  }

  const char* c_str() const { return ptr_ ? ptr_ : buf_; }

 private:
  int fail() {
    len_ = 0;
    (ptr_ ? ptr_ : buf_)[0] = '\0';
    return -1;
  }

  C buf_[N];
  int len_;
  C* ptr_;
  size_t size_;
};

#endif
