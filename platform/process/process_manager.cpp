#include "platform/process/process_manager.h"

#include <ace/Log_Msg.h>
#include <ace/OS_NS_sys_time.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/process/ace_process_ex.h"
#include "platform/process/simple_reactor.h"

struct Process_Manager::Child {
  pid_t pid = -1;
  ACE_Process_Ex* process = nullptr;
  ACE_Event_Handler* exit_handler = nullptr;
  bool exited = false;
  ACE_exitcode status = 0;
  bool known = true;  // in children_
  bool notified = false;
  std::thread::id handler_thread;  // set while handle_exit runs
  bool handler_running = false;
};

// Watches one child's pidfd on the reactor and frees itself when done.
class Process_Manager::Exit_Watch : public ACE_Event_Handler {
 public:
  Exit_Watch(Process_Manager* manager, std::shared_ptr<Child> child, ACE_HANDLE pidfd)
      : manager_(manager), child_(std::move(child)), pidfd_(pidfd) {}

  ACE_HANDLE get_handle() const override { return pidfd_; }

  // Readable once the child has ended.
  int handle_input(ACE_HANDLE) override { return manager_->on_readable(child_) ? -1 : 0; }

  // Also reached without handle_input when the reactor sees only a hang-up.
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
    manager_->on_readable(child_);
    delete this;
    return 0;
  }

  ~Exit_Watch() override { ::close(pidfd_); }

 private:
  Process_Manager* manager_;
  std::shared_ptr<Child> child_;
  ACE_HANDLE pidfd_;
};

Process_Manager* Process_Manager::instance() {
  // Never destroyed: the reactor, which outlives every other static, may
  // still close exit watches that call back into it.
  static Process_Manager* manager = new Process_Manager(Simple_Reactor::instance());
  return manager;
}

Process_Manager::Process_Manager(ACE_Reactor* reactor) : reactor_(reactor) {}

pid_t Process_Manager::spawn(ACE_Process_Ex* process, ACE_Process_Options& options,
                             ACE_Event_Handler* exit_handler) {
  if (process == nullptr || reactor_ == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const pid_t pid = process->spawn(options);
  if (pid == -1) return -1;

  // Nothing else waits for this pid, so it cannot be reused before the
  // pidfd is open.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto child = std::make_shared<Child>();
  child->pid = pid;
  child->process = process;
  child->exit_handler = exit_handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An earlier record under this pid is of a child already reaped.
    auto old = children_.find(pid);
    if (old != children_.end()) {
      old->second->known = false;
      old->second->process = nullptr;
      old->second->exit_handler = nullptr;
    }
    children_[pid] = child;
  }

  Exit_Watch* watch = nullptr;
  if (pidfd >= 0) {
    watch = new (std::nothrow) Exit_Watch(this, child, pidfd);
    if (watch == nullptr) {
      ::close(pidfd);
    } else if (reactor_->register_handler(watch, ACE_Event_Handler::READ_MASK) == -1) {
      delete watch;  // never registered: handle_close is not called
      watch = nullptr;
    }
  }
  if (watch == nullptr) {
    // Without a watch the child could not be reaped: do not leave it.
    const int saved = errno ? errno : ENOMEM;
    ACE_ERROR((LM_ERROR, ACE_TEXT("Cannot watch child %d, errno=%d\n"), pid, saved));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    child->known = false;
    children_.erase(pid);
    errno = saved;
    return -1;
  }
  return pid;
}

void Process_Manager::reap_locked(Child& child) {
  if (child.exited) return;
  int status = 0;
  const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == child.pid) {
    child.exited = true;
    child.status = status;
  } else if (r == -1 && errno == ECHILD) {
    // Reaped by someone else in the host; the status is lost.
    child.exited = true;
    child.status = -1;
  } else {
    return;
  }
  if (child.known && child.process) child.process->set_exit_code(child.status);
  changed_.notify_all();
}

// Drops a record; waits for a handle_exit of it that another thread runs.
void Process_Manager::forget_locked(std::unique_lock<std::mutex>& lock,
                                    std::map<pid_t, std::shared_ptr<Child>>::iterator it) {
  std::shared_ptr<Child> child = it->second;
  children_.erase(it);
  child->known = false;
  child->process = nullptr;
  child->exit_handler = nullptr;
  while (child->handler_running && child->handler_thread != std::this_thread::get_id()) changed_.wait(lock);
}

bool Process_Manager::on_readable(const std::shared_ptr<Child>& child) {
  std::unique_lock<std::mutex> lock(mutex_);
  reap_locked(*child);
  if (!child->exited) return false;
  if (!child->known || child->notified || child->exit_handler == nullptr) return true;
  child->notified = true;
  child->handler_running = true;
  child->handler_thread = std::this_thread::get_id();
  ACE_Event_Handler* handler = child->exit_handler;
  ACE_Process* process = child->process;
  lock.unlock();
  handler->handle_exit(process);
  lock.lock();
  child->handler_running = false;
  changed_.notify_all();
  return true;
}

pid_t Process_Manager::wait(pid_t pid, const ACE_Time_Value& timeout, ACE_exitcode* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout.usec()) +
                        std::chrono::seconds(timeout.sec());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto it = children_.find(pid);
    if (it == children_.end()) {
      errno = ECHILD;
      return -1;
    }
    Child& child = *it->second;
    reap_locked(child);
    if (child.exited) {
      if (status) *status = child.status;
      forget_locked(lock, it);
      return pid;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    // The reactor wakes us when it reaps; the short step covers a wait on
    // the reactor's own thread.
    changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
  }
}

int Process_Manager::terminate(pid_t pid, int signum) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = children_.find(pid);
  if (it == children_.end()) {
    errno = ECHILD;
    return -1;
  }
  reap_locked(*it->second);
  if (it->second->exited) {
    errno = ESRCH;
    return -1;
  }
  // Not reaped while we hold the lock, so the pid is still this child.
  return ::kill(pid, signum);
}

int Process_Manager::terminate(pid_t pid) { return terminate(pid, SIGKILL); }

int Process_Manager::remove(pid_t pid) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = children_.find(pid);
  if (it == children_.end()) {
    errno = ECHILD;
    return -1;
  }
  forget_locked(lock, it);
  return 0;
}
