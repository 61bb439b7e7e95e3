// Scope-exit guard and non-throwing allocation into an owning pointer.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "brt/smart_ptr_macros.h"

namespace {

// Each case acts on the guard inside a scope, and the counter then shows how many times the
// callable ran in total, at scope exit included.
TEST(Scoped_Deleter, RunsOnceAtMostWhateverHappens) {
  struct Case {
    const char* name;
    void (*use)(Scoped_Deleter<std::function<void()>>&);
    int expected_runs;
  } cases[] = {
      {"scope exit", [](Scoped_Deleter<std::function<void()>>&) {}, 1},
      {"release", [](Scoped_Deleter<std::function<void()>>& d) { d.release(); }, 0},
      {"reset twice", [](Scoped_Deleter<std::function<void()>>& d) { d.reset(); d.reset(); }, 1},
      {"release after reset", [](Scoped_Deleter<std::function<void()>>& d) { d.reset(); d.release(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    {
      // The lambda is wrapped in std::function so every case shares one guard type, the one the
      // use function pointer takes.
      auto d = make_deleter(std::function<void()>([&runs] { ++runs; }));
      c.use(d);
    }
    EXPECT_EQ(runs, c.expected_runs);
  }
}

// After the move, the callable runs once, when b leaves its scope. The moved-from guard a runs
// nothing when its own scope ends.
TEST(Scoped_Deleter, MovedFromGuardRunsNothing) {
  int runs = 0;
  {
    auto a = make_deleter([&runs] { ++runs; });
    {
      auto b = std::move(a);
    }
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(runs, 1);
}

// A callable that throws, or that resets its own guard, is not run again.
TEST(Scoped_Deleter, ResetClearsBeforeCalling) {
  int runs = 0;
  // The guard's address can only be known after it exists, so the lambda reaches it through this
  // pointer, captured by reference and set just below.
  Scoped_Deleter<std::function<void()>>* self = nullptr;
  {
    Scoped_Deleter<std::function<void()>> d([&] {
      ++runs;
      // The guard is cleared before its callable is called, so this nested reset finds nothing
      // left to run.
      self->reset();
      throw std::runtime_error("cleanup failed");
    });
    self = &d;
    // The exception leaves reset(). The guard is already empty, so the destructor at the end of
    // the scope does not run the callable again, and runs stays 1.
    EXPECT_THROW(d.reset(), std::runtime_error);
  }
  EXPECT_EQ(runs, 1);
}

// The nothrow new can be switched to fail, to drive make_unique_nothrow's null path.
struct Scarce {
  static bool exhausted;
  int value;
  std::string text;
  static void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return exhausted ? nullptr : ::operator new(n, std::nothrow);
  }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
};
bool Scarce::exhausted = false;

TEST(make_unique_nothrow, NullWhenMemoryIsExhausted) {
  Scarce::exhausted = true;
  EXPECT_EQ(make_unique_nothrow<Scarce>(), nullptr);
  Scarce::exhausted = false;
  auto p = make_unique_nothrow<Scarce>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, 0);  // value-initialised
  // Constructor arguments are forwarded, so (3, 'x') builds "xxx".
  EXPECT_EQ(make_unique_nothrow<std::string>(3, 'x').operator*(), "xxx");
  EXPECT_EQ(*brt::make_unique<int>(4), 4);
}

}  // namespace
