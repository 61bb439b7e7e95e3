// Polls a condition until it holds or the time-out passes.
#pragma once

#include <chrono>
#include <thread>

namespace test {

// Whether `done()` held within `timeout_ms`.
template <typename F>
bool wait_until(F done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test
