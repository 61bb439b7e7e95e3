// A step that lets the rest of the process go first: for a caller that
// stores, a moment too late, what a thread it wakes reads.
#pragma once

#include <functional>

namespace test {

// Runs `step` on a thread of its own that runs only when no other thread
// of the process is ready to: all of them share one CPU for the while, and
// the step's thread has the idle policy. What the step wakes runs until it
// waits again before the step takes its next instruction. A thread or child
// the step starts inherits the policy: start those that must go first
// before. False, with `step` not run, when the threads cannot be placed so.
bool run_yielding(const std::function<void()>& step);

}  // namespace test
