// Base of what one run of a job does: the fixed order of password check,
// activity test, precondition, condition, pre-action, the executor's own
// work and post-action, and the one event that ends the run.
#ifndef JOB_JOB_EXECUTOR_T_H
#define JOB_JOB_EXECUTOR_T_H

#include <ace/Log_Msg.h>

#include <ctime>
#include <functional>
#include <utility>

#include "platform/jobs/execute_script.h"
#include "platform/jobs/job.h"

template <typename S, typename O, typename H>
class Job_Executor_T {
 public:
  explicit Job_Executor_T(Job& job)
      : job_(job),
        def_(job.definition()),
        tgt_(def_.target()),
        act_(job.activity()),
        evt_handler_(job),
        src_(static_cast<S*>(def_.source.get())),
        opts_(static_cast<O*>(def_.options.get())) {}
  virtual ~Job_Executor_T() { job_.cancel_hook(nullptr); }

  Job_Executor_T(const Job_Executor_T&) = delete;
  Job_Executor_T& operator=(const Job_Executor_T&) = delete;

  virtual bool remove() { return true; }
  virtual bool setup_ondemand() { return true; }
  virtual bool remove_ondemand() { return true; }
  virtual bool update(Job_Definition_Ptr) { return true; }
  virtual bool rollback() { return true; }
  // The executor's own work.
  virtual bool execute_i(const Action_Options* args) = 0;

  virtual bool execute_pre_action() {
    if (!execute_script(def_.pre_action(), false, job_.log_msg_callback()) && !def_.ignore_pre_action_failure())
      return false;
    // A cancel or pause during the pre-action stops the run here.
    return act_.state == JOB_STATE_RUNNING;
  }

  virtual bool execute_post_action() {
    const std::string& text = def_.post_action();
    if (text.empty()) return true;
    // Only a running run becomes COMPLETING: a cancel or pause asked for
    // before must still decide the run's event.
    Job_State running = JOB_STATE_RUNNING;
    act_.state.compare_exchange_strong(running, JOB_STATE_COMPLETING);
    if (execute_script(text, false, job_.log_msg_callback())) return true;
    return def_.ignore_post_action_failure();
  }

  virtual bool check_condition() { return true; }
  virtual bool is_active(const Action_Options*) { return true; }
  // 0: accepted.
  virtual int check_password() { return 0; }

  bool execute(const Action_Options* args) {
    if (!src_) {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, src_ is NULL:\n%?\n")));
      // Not a silent end: the run is reported as failed.
      evt_handler_.handle_failure(-1, nullptr);
      return false;
    }
    if (!def_.backup_protection_password().empty()) {
      const int rc = check_password();
      if (rc != 0) {
        evt_handler_.handle_failure(rc, nullptr);
        return false;
      }
    }
    if (!is_active(args)) {
      act_.last_run_time = time(nullptr);
      act_.state = JOB_STATE_SKIPPED;
      return true;
    }
    if (!execute_precondition() || !check_condition()) {
      const time_t now = time(nullptr);
      act_.start_time = now;
      act_.last_run_time = now;
      act_.state = JOB_STATE_IDLE;
      job_.sync(nullptr);
      return true;
    }
    evt_handler_.handle_start_job();
    const bool pre = execute_pre_action();
    const bool ok = pre && execute_i(args);
    const bool post = (ok || def_.run_post_action_always()) ? execute_post_action() : true;
    // A run canceled while it worked never reports success, even when its
    // work came to an end.
    if (pre && ok && post && !cancel_requested()) {
      evt_handler_.handle_success();
      return true;
    }
    switch (act_.state.load()) {
      case JOB_STATE_PAUSING:
        evt_handler_.handle_paused();
        break;
      case JOB_STATE_CANCELING:
        evt_handler_.handle_canceled();
        break;
      default:
        evt_handler_.handle_failure(-1, nullptr);
    }
    return false;
  }

  bool execute_precondition() { return execute_script(def_.precondition(), false, nullptr); }

 protected:
  // Whether a cancel of this run was asked for: what a monitoring loop
  // checks between its steps.
  bool cancel_requested() const { return act_.state == JOB_STATE_CANCELING; }

  // Connects a cancel to the work in progress (aborting the run's session)
  // until the returned guard goes; `abort` runs on the thread that cancels.
  struct Cancel_Scope {
    explicit Cancel_Scope(Job& job) : job(job) {}
    Cancel_Scope(Cancel_Scope&& other) : job(other.job) { other.armed = false; }
    ~Cancel_Scope() {
      if (armed) job.cancel_hook(nullptr);
    }
    Job& job;
    bool armed = true;
  };
  Cancel_Scope on_cancel(std::function<void()> abort) {
    job_.cancel_hook(std::move(abort));
    // A cancel that came just before the hook was set is passed on at once.
    if (cancel_requested()) job_.cancel_run();
    return Cancel_Scope(job_);
  }

  Job& job_;
  Job_Definition& def_;
  Job_Target& tgt_;
  Job_Activity& act_;
  H evt_handler_;
  S* src_;
  O* opts_;
};

#endif
