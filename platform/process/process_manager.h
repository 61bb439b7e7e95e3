// Children of this process with an exit handler each. A child is reaped by
// the reactor as soon as it ends (through a pidfd, so no other child of the
// host is ever waited for) and its handler's handle_exit is called on the
// reactor's thread. An ended child stays known until wait() collects it or
// remove() forgets it, so that wait(pid, 0) returns the pid of a child that
// has already ended. A pid is signalled only while it is known not to have
// been reaped, so a pid that the system has given to another process is
// never hit.
#ifndef PLATFORM_PROCESS_PROCESS_MANAGER_H
#define PLATFORM_PROCESS_PROCESS_MANAGER_H

#include <ace/Event_Handler.h>
#include <ace/Process.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class ACE_Process_Ex;

class Process_Manager {
 public:
  static Process_Manager* instance();

  explicit Process_Manager(ACE_Reactor* reactor);
  Process_Manager(const Process_Manager&) = delete;
  Process_Manager& operator=(const Process_Manager&) = delete;

  ACE_Reactor* reactor() const { return reactor_; }

  // Starts `process` with `options`; `exit_handler` (may be null) gets
  // handle_exit(process) once when the child ends unless it was collected
  // or removed first. The pid, or -1 with errno set. `process` and
  // `exit_handler` must outlive the child's record.
  pid_t spawn(ACE_Process_Ex* process, ACE_Process_Options& options, ACE_Event_Handler* exit_handler);

  // Waits up to `timeout` for the child to end and collects it: its pid,
  // 0 when it still runs after the time-out, -1 (errno ECHILD) when the
  // pid is not a known child. `status` receives the raw exit status.
  pid_t wait(pid_t pid, const ACE_Time_Value& timeout, ACE_exitcode* status = nullptr);

  // Sends `signum` to a child that has not ended yet; 0 or -1.
  int terminate(pid_t pid, int signum);
  // SIGKILL.
  int terminate(pid_t pid);

  // Forgets the child: no handler call and no wait for it any more; it is
  // still reaped when it ends. 0, or -1 when the pid is not known.
  int remove(pid_t pid);

 private:
  struct Child;
  class Exit_Watch;

  void reap_locked(Child& child);
  void forget_locked(std::unique_lock<std::mutex>& lock,
                     std::map<pid_t, std::shared_ptr<Child>>::iterator it);
  // Reaps the child and calls its handler once; false while it runs.
  bool on_readable(const std::shared_ptr<Child>& child);

  ACE_Reactor* reactor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<pid_t, std::shared_ptr<Child>> children_;
};

#endif
