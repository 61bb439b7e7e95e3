#include "platform/process/simple_reactor.h"

#include <ace/ACE.h>
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Manual_Event.h>
#include <ace/Thread.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>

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
  ACE_Manual_Event done_;
};

}  // namespace

Simple_Reactor::Simple_Reactor() : ACE_Reactor(new ACE_Dev_Poll_Reactor(reactor_size()), true) {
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
  ACE_Time_Value patience(30);
  ACE_Time_Value deadline = ACE_OS::gettimeofday() + patience;
  if (barrier.done_.wait(&deadline) == 0) return true;
  if (purge_pending_notifications(&barrier) == 1) return false;
  barrier.done_.wait();
  return true;
}
