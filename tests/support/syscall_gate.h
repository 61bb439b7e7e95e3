// Faults and stalls at chosen system calls of the calling thread, made by
// the kernel (seccomp), so that a test can put another process's step
// between two steps of the code under test, or make a call fail, without
// any hook in that code. Meant for a forked child: the filter lasts for the
// rest of the thread's life and is inherited by threads and children it
// makes afterwards.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <thread>

namespace test {

// Every later call of the system calls `numbers` (__NR_...) by this thread
// fails with `error` without being made. False when the kernel refuses the
// filter.
bool fail_syscalls(std::initializer_list<long> numbers, int error);

// Every later call of `numbers` by the thread that armed it waits, before
// it is made, until `at_call` (run on a thread of its own, one call at a
// time) has returned.
class Syscall_Stall {
 public:
  explicit Syscall_Stall(std::function<void()> at_call) : at_call_(std::move(at_call)) {}
  ~Syscall_Stall();
  Syscall_Stall(const Syscall_Stall&) = delete;
  Syscall_Stall& operator=(const Syscall_Stall&) = delete;

  // False when the kernel refuses the filter; then nothing is stalled.
  bool arm(std::initializer_list<long> numbers);

 private:
  void serve();

  std::function<void()> at_call_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace test
