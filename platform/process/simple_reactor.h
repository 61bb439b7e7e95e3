// The process-wide reactor of the agent services: an ACE reactor on epoll
// whose events are dispatched by one thread of its own.
#ifndef PLATFORM_PROCESS_SIMPLE_REACTOR_H
#define PLATFORM_PROCESS_SIMPLE_REACTOR_H

#include <ace/Reactor.h>

#include <thread>

class Simple_Reactor : public ACE_Reactor {
 public:
  // Started on first use; stopped when the program (or the library that
  // holds it) unloads.
  static Simple_Reactor* instance();

  // Whether the caller is the reactor's own thread.
  bool in_reactor_thread() const;

  // Waits until every upcall that had begun or was queued before the call
  // has ended, so that a handler may be freed afterwards once its timers
  // are cancelled and its notifications purged. Returns at once on the
  // reactor's thread. False when the reactor does not run.
  bool drain();

  Simple_Reactor(const Simple_Reactor&) = delete;
  Simple_Reactor& operator=(const Simple_Reactor&) = delete;

 private:
  Simple_Reactor();
  ~Simple_Reactor() override;
  void run();

  std::thread thread_;
  std::thread::id thread_id_;
};

#endif
