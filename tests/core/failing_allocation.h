// Makes one allocation of translation fail, and checks what a translator
// leaves behind when memory runs out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "ndmp/core/ndmp_translate_convert.h"

namespace test {

// Fails the fail_at-th allocation of translation, counting from 1.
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
  bool failed() const { return calls_ >= fail_at_; }

 private:
  static void* allocate(size_t size) { return ++calls_ == fail_at_ ? nullptr : malloc(size); }
  static inline int calls_;
  static inline int fail_at_;
  void* (*saved_)(size_t);
};

// Runs `attempt` (which returns the translator's result) with the first,
// second, ... allocation failing until one run allocates no more than it
// may; every run whose allocation failed must report a failure. Returns how
// many allocations a whole run makes.
template <typename Attempt>
int sweep_allocations(Attempt attempt) {
  for (int fail_at = 1;; fail_at++) {
    Failing_Allocation failing(fail_at);
    int rc = attempt();
    if (!failing.failed()) {
      EXPECT_GE(rc, 0) << "without a failed allocation";
      return fail_at - 1;
    }
    EXPECT_LT(rc, 0) << "allocation " << fail_at << " failed";
  }
}

// A count must never stand without its elements.
template <typename T>
void expect_elements(const T* val, u_int len, const char* what) {
  EXPECT_TRUE(len == 0 || val != nullptr) << what << ": " << len << " entries, no array";
}

// The same, then `each` on every element there is.
template <typename T, typename Each>
void expect_elements(const T* val, u_int len, const char* what, Each each) {
  expect_elements(val, len, what);
  for (u_int i = 0; val != nullptr && i < len; i++) each(val[i]);
}

// Devices, their capabilities and the capabilities' environments.
template <typename Info>
void expect_device_elements(const Info* val, u_int len) {
  expect_elements(val, len, "devices", [](const Info& device) {
    const auto& caps = device.caplist;
    expect_elements(caps.caplist_val, caps.caplist_len, "capabilities", [](const auto& cap) {
      expect_elements(cap.capability.capability_val, cap.capability.capability_len, "environment");
    });
  });
}

}  // namespace test
