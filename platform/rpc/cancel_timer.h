/*
 * A descriptor that turns readable at a set time, or at once when cut: a
 * call polls it beside its own sockets, so that every wait of the call ends
 * when its caller has gone or its host stops, without the waits knowing
 * why.
 */
#ifndef PLATFORM_RPC_CANCEL_TIMER_H
#define PLATFORM_RPC_CANCEL_TIMER_H

#include <chrono>

class Cancel_Timer {
 public:
  typedef std::chrono::steady_clock Clock;

  Cancel_Timer();
  ~Cancel_Timer();
  Cancel_Timer(const Cancel_Timer&) = delete;
  Cancel_Timer& operator=(const Cancel_Timer&) = delete;

  // -1 when none could be made: the waits then end at their own limits.
  int fd() const { return fd_; }
  // Not readable until `at` (Clock::time_point::max(): never), readable
  // from then on, whatever it was before.
  void arm(Clock::time_point at);
  // Readable from now on, until armed again. From any thread.
  void cut() { arm(Clock::time_point::min()); }

 private:
  int fd_;
};

#endif
