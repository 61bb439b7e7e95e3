#include "platform/process/simple_reactor.h"

#include <ace/ACE.h>
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Manual_Event.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Timer_Queue.h>
#include <ace/Thread.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>

#include "common/monotonic_clock.h"

namespace {

// A larger descriptor table costs memory for every slot; descriptors above
// it cannot be registered.
size_t reactor_size() {
  const int max = ACE::max_handles();
  return static_cast<size_t>(std::min(std::max(max, 1024), 1 << 20));
}

class Barrier : public ACE_Event_Handler {
 public:
  int handle_exception(ACE_HANDLE) override {
    done_.signal();
    return 0;
  }
  ACE_Manual_Event_T<ACE_Monotonic_Time_Policy> done_;
};

ACE_Time_Value monotonic_now() {
  const int64_t us = monotonic_now_us();
  return ACE_Time_Value(static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000));
}

}  // namespace

Simple_Reactor::Simple_Reactor() : ACE_Reactor(new ACE_Dev_Poll_Reactor(reactor_size()), true) {
  // Timers run on the monotonic clock: a step of the wall clock neither
  // fires them all at once nor holds them back.
  timer_queue()->gettimeofday(monotonic_now);
  thread_ = std::thread([this] { run(); });
  thread_id_ = thread_.get_id();
}

Simple_Reactor::~Simple_Reactor() {
  end_reactor_event_loop();
  if (thread_.joinable()) thread_.join();
}

Simple_Reactor* Simple_Reactor::instance() {
  static Simple_Reactor reactor;
  return &reactor;
}

void Simple_Reactor::run() {
  // Signals are for the host's other threads; none interrupts the loop.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  owner(ACE_Thread::self());
  while (!reactor_event_loop_done()) {
    if (handle_events() == -1 && errno != EINTR) break;
  }
}

bool Simple_Reactor::in_reactor_thread() const { return std::this_thread::get_id() == thread_id_; }

bool Simple_Reactor::drain() {
  if (in_reactor_thread()) return true;
  if (reactor_event_loop_done()) return false;
  Barrier barrier;
  if (notify(&barrier, ACE_Event_Handler::EXCEPT_MASK) == -1) return false;
  // Upcalls are bounded, so this ends; after a long wait the barrier is
  // taken back unless it is being dispatched right now.
  const ACE_Time_Value_T<ACE_Monotonic_Time_Policy> patience(30);
  if (barrier.done_.wait(&patience, 0) == 0) return true;
  if (purge_pending_notifications(&barrier) == 1) return false;
  barrier.done_.wait();
  return true;
}
