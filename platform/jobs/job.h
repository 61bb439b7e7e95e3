// A job of the framework: built from a definition, run by the framework
// through the operations below, each run on a thread of the job's own.
#ifndef PLATFORM_JOBS_JOB_H
#define PLATFORM_JOBS_JOB_H

#include <ace/Event_Handler.h>
#include <ace/Intrusive_Auto_Ptr.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/jobs/job_activity.h"
#include "platform/jobs/job_definition.h"
#include "platform/jobs/job_report_sink.h"
#include "platform/jobs/job_types.h"

// Receives the output lines of a job's scripts.
typedef std::function<void(const std::string& line)> Job_Log_Callback;

// Held through Job_Ptr; each run holds a reference of its own too, so the
// framework may let go of a job while it runs.
class Job : public ACE_Event_Handler {
 public:
  explicit Job(const Job_Definition_Ptr& definition);
  ~Job() override;

  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Reference counting of ACE_Intrusive_Auto_Ptr<Job>: the last release
  // deletes the job.
  static void intrusive_add_ref(Job* job);
  static void intrusive_remove_ref(Job* job);

  Job_Definition& definition() { return *definition_; }
  Job_Activity& activity() { return activity_; }

  // First call of a run thread: a new run id and state RUNNING, unless a
  // cancel or pause came before the thread got here.
  void set_job_thread();
  void state(Job_State s) { activity_.state = s; }
  int state_i(Job_State s) {
    activity_.state = s;
    return 0;
  }
  // Publishes the run record: {"event":"record", "state", "start_time",
  // "last_run_time"}.
  int sync(void*);
  Job_Log_Callback log_msg_callback();
  // Last call of a run: the final state, and waiters are woken.
  void complete();

  // Where reports go; the default sink when never set.
  void report_sink(Job_Report_Sink* sink) { sink_ = sink; }
  void report(const json_spirit::Object& line);
  // Id of the current run: a random uuid, new with every run.
  std::string run_id() const;

  // Waits until `runs` runs have completed since the job was built; false
  // when `timeout_ms` passed first (a negative time-out waits for ever).
  bool wait_runs_completed(unsigned runs, long timeout_ms);
  unsigned runs_completed() const;

  // What a cancel does to the work of a run in progress (aborting its
  // session); set by the run for the time it can be aborted. The hook runs
  // under the job's lock: it must be short and must not call the job.
  void cancel_hook(std::function<void()> hook);
  // Runs the hook, if one is set; called after the state became CANCELING.
  void cancel_run();
  // A cancel of the current run: the state becomes CANCELING and the hook
  // runs. False, changing nothing, once the run has passed the point where
  // a cancel can stop it.
  bool request_cancel();
  // Marks that point (a commit sent cannot be taken back): from here on a
  // cancel is refused and the hook is dropped. False when a cancel came
  // first.
  bool close_cancel();

  // What the process removes for a run it leaves before the run has ended
  // (its thread did not unwind after a cancel): set by the run for the time
  // it owns files that it would remove itself on its way out. The hook runs
  // under the job's lock, as the cancel hook does.
  void leftovers_hook(std::function<void()> hook);
  // Runs the hook, if one is set, and drops it.
  void remove_leftovers();

  // The framework's operations. Those a job does not support return -1.
  virtual int setup_ondemand_by_job() { return -1; }
  virtual int start_i(const Action_Options*) { return -1; }
  virtual int stop_i(const Action_Options*) { return -1; }
  virtual int enable_i(const Action_Options*) { return -1; }
  virtual int disable_i(const Action_Options*) { return -1; }
  virtual int pause_i(const Action_Options*) { return -1; }
  virtual int resume_i(const Action_Options*) { return -1; }
  virtual int abort_i(const Action_Options*) { return -1; }
  virtual int switch_i(const Action_Options*) { return -1; }
  virtual int remove_i(bool, const Action_Options*) { return -1; }
  virtual int update_i(const Job_Definition_Ptr&) { return -1; }
  virtual int rollback_i() { return -1; }
  virtual int can_update_i() { return -1; }
  virtual int setup_ondemand_i() { return -1; }
  virtual int run_i(const Action_Options*) { return -1; }

 private:
  Job_Definition_Ptr definition_;
  Job_Activity activity_;
  Job_Report_Sink* sink_;
  std::atomic<long> refs_;

  mutable std::mutex lock_;
  std::condition_variable completed_cv_;
  std::string run_id_;
  unsigned runs_started_;
  unsigned runs_completed_;
  std::function<void()> cancel_hook_;
  bool cancel_closed_ = false;
  std::function<void()> leftovers_hook_;
};

typedef ACE_Intrusive_Auto_Ptr<Job> Job_Ptr;

#endif
