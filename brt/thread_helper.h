#ifndef BRT_THREAD_HELPER_H
#define BRT_THREAD_HELPER_H

#include <ace/Event.h>
#include <ace/Log_Msg.h>
#include <ace/OS_NS_Thread.h>
#include <ace/Thread_Manager.h>

#include <atomic>
#include <cerrno>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>

// Runs one body on a thread of the ACE thread manager, joinable or detached
// (THR_DETACHED in the flags). spawn returns only once the new thread holds
// its own copy of the body, so the caller may rebind, reuse or (detached)
// destroy the wrapper at once. Neither side touches the wrapper once the
// body may run, so a body may destroy its own wrapper.
class Thread_Helper {
 public:
  Thread_Helper(long flag, long priority)
      : _tid(ACE_OS::NULL_thread),
        _running(make_running_flag()),
        _started(nullptr),
        _flag(flag),
        _priority(priority) {}

  // A joinable thread is waited for, a detached one is not. A wrapper
  // destroyed by its own body cannot wait for itself: it lets the thread go
  // to the thread manager, which reaps it.
  virtual ~Thread_Helper() {
    if (!exists() || ACE_OS::thr_equal(_tid, ACE_OS::thr_self())) return;
    join();
  }

  Thread_Helper(const Thread_Helper&) = delete;
  Thread_Helper& operator=(const Thread_Helper&) = delete;

  // Called on the new thread before anything else.
  virtual void handle_starting() {}

  bool exists() const { return !ACE_OS::thr_equal(_tid, ACE_OS::NULL_thread); }

  bool running() const { return exists() && _running && _running->load(); }

  void join() {
    if (!exists()) return;
    ACE_Thread_Manager::instance()->join(_tid, nullptr);
    _tid = ACE_OS::NULL_thread;
  }

  // Starts the body; the thread manager's result, or -1.
  int spawn() {
    if (!_running) {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, _running is NULL:\n%?\n")));
      return -1;
    }
    const bool detached = (_flag & THR_DETACHED) != 0;
    // A finished thread that nobody joined would stay a zombie once _tid
    // is overwritten.
    if (!detached && exists() && !_running->load()) join();

    // The outcome of the start lives here, not in the wrapper, which the
    // body may have destroyed by the time this thread reads it.
    Start started;
    ACE_thread_t tid = ACE_OS::NULL_thread;
    int rc;
    if (detached) {
      _started = &started;
      rc = ACE_Thread_Manager::instance()->spawn(ACE_Thread_Func, this, _flag, &tid, nullptr,
                                                 _priority, -1, nullptr, 0, nullptr);
    } else {
      if (_running->exchange(true)) {
        ACE_ERROR((LM_EMERGENCY,
                   ACE_TEXT("Unexpected error in %N:%l, already_running is true:\n%?\n")));
        return -1;
      }
      _started = &started;
      // The new thread records its own id before it signals.
      rc = ACE_Thread_Manager::instance()->spawn(ACE_Thread_Func, this, _flag, &tid, nullptr,
                                                 _priority, -1, nullptr, 0, nullptr);
      if (rc < 0) _running->store(false);
    }
    if (rc < 0) {
      _started = nullptr;
      return rc;
    }
    // Completes: the thread entry signals on every path before it runs
    // anything that could block.
    while (started.event.wait() == -1 && errno == EINTR) {
    }
    if (started.failed) {
      // No body ran, so the wrapper is still there.
      join();
      return -1;
    }
    return rc;
  }

  // Binds f to args (a member function and its object) and spawns it;
  // -1 at once while a joinable body still runs.
  template <typename F, typename... Args>
  int spawn(F&& f, Args&&... args) {
    if (running()) return -1;
    join();
    try {
      _function = std::bind(std::forward<F>(f), std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return -1;
    }
    return spawn();
  }

 private:
  static std::shared_ptr<std::atomic<bool>> make_running_flag() {
    try {
      return std::make_shared<std::atomic<bool>>(false);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The start hand-over, on the stack of the spawning thread.
  struct Start {
    ACE_Event event{0, 0, USYNC_THREAD};
    bool failed = false;  // written by the new thread before it signals
  };

  // Clears the running flag however the body ends.
  struct Running_Clear {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Running_Clear() {
      if (flag) flag->store(false);
    }
  };

  static ACE_THR_FUNC_RETURN ACE_Thread_Func(void* p) {
    auto* self = static_cast<Thread_Helper*>(p);
    std::function<void()> body;
    Running_Clear clear;
    bool ok = true;
    const bool joinable = !(self->_flag & THR_DETACHED);
    if (joinable) self->_tid = ACE_OS::thr_self();
    try {
      if (joinable) clear.flag = self->_running;
      self->handle_starting();
      body = self->_function;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      ok = false;
    }
    Start* started = self->_started;
    self->_started = nullptr;
    if (started) {
      started->failed = !ok;
      started->event.signal();
    }
    // From here on the wrapper may be gone: only the copies are used.
    if (!ok) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Thread failed to start\n")));
      return 0;
    }
    if (!body) return 0;
    try {
      body();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Thread body ended by an exception: %C\n"), e.what()));
    } catch (...) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Thread body ended by an exception\n")));
    }
    return 0;
  }

  ACE_thread_t _tid;
  std::function<void()> _function;
  // Shared with a joinable body's thread, which clears it at the end.
  std::shared_ptr<std::atomic<bool>> _running;
  Start* _started;
  long _flag;
  long _priority;
};

#endif
