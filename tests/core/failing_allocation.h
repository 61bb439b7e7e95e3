// Makes the fail_at-th allocation of translation fail, counting from 1, for
// the scope; every other allocation is malloc's.
#pragma once

#include <cstdlib>

#include "ndmp/core/ndmp_translate_convert.h"

namespace test {

class Failing_Allocation {
 public:
  explicit Failing_Allocation(int fail_at) : saved_(ndmp_translate_allocator) {
    calls_ = 0;
    fail_at_ = fail_at;
    ndmp_translate_allocator = allocate;
  }
  ~Failing_Allocation() { ndmp_translate_allocator = saved_; }
  Failing_Allocation(const Failing_Allocation&) = delete;
  Failing_Allocation& operator=(const Failing_Allocation&) = delete;
  // Whether the allocation to fail was asked for.
  bool failed() const { return calls_ >= fail_at_; }

 private:
  static void* allocate(size_t size) { return ++calls_ == fail_at_ ? nullptr : malloc(size); }
  static inline int calls_;
  static inline int fail_at_;
  void* (*saved_)(size_t);
};

}  // namespace test
