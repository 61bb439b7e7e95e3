// A job over an executor type E: every run on a detached thread of its own
// that runs one E from start to end.
#ifndef JOB_DEFAULT_JOB_T_H
#define JOB_DEFAULT_JOB_T_H

#include <ace/Log_Msg.h>
#include <ace/Thread_Manager.h>

#include <cerrno>
#include <memory>

#include "brt/smart_ptr_macros.h"
#include "brt/thread_helper.h"
#include "platform/jobs/job.h"
#include "platform/jobs/uuid_text.h"

// What a run thread gets: its job and a copy of the run's arguments.
struct Run_Options {
  void* job = nullptr;
  Action_Options opts;
};

// A run thread's stack: the session value and the executor live on it.
const size_t JOB_RUN_STACK_SIZE = 16 * 1024 * 1024;

template <typename E>
class Default_Job_T : public Job {
 public:
  explicit Default_Job_T(const Job_Definition_Ptr& definition) : Job(definition), thr_id_(0) {}

  int handle_exception(ACE_HANDLE) override { return 0; }

  int start_i(const Action_Options* args) override {
    std::unique_ptr<Run_Options> opt = make_unique_nothrow<Run_Options>();
    if (!opt) {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, opt is NULL:\n%?\n")));
      return -1;
    }
    opt->job = this;
    if (args) {
      try {
        opt->opts = *args;
      } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
      }
    }
    // The run keeps the job alive even when the framework lets go of it.
    Job::intrusive_add_ref(this);
    const int rc = ACE_Thread_Manager::instance()->spawn(
        &Default_Job_T::run, opt.get(), THR_NEW_LWP | THR_DETACHED | THR_INHERIT_SCHED, &thr_id_, nullptr,
        ACE_DEFAULT_THREAD_PRIORITY, -1, nullptr, JOB_RUN_STACK_SIZE);
    if (rc < 0) {
      Job::intrusive_remove_ref(this);
      return -1;
    }
    opt.release();  // the thread's now
    return 0;
  }

  int stop_i(const Action_Options*) override { return -1; }
  int resume_i(const Action_Options*) override { return -1; }

  int abort_i(const Action_Options*) override {
    // A run whose commit is sent ends with what the commit did.
    if (!request_cancel()) return -1;
    ACE_Thread_Manager::instance()->cancel(thr_id_, 0);
    return 0;
  }

  int remove_i(bool, const Action_Options*) override {
    for (const Job_Definition::Schedule_Ptr& s : definition().schedules) {
      if (s.get() && s->type() == JOB_SCHEDULE_ON_DEMAND) {
        E e(*this);
        e.remove_ondemand();
      }
    }
    E e(*this);
    e.remove();
    return 0;
  }

  int update_i(const Job_Definition_Ptr& definition) override {
    E e(*this);
    e.update(definition);
    return 0;
  }

  int rollback_i() override {
    Thread_Helper helper(THR_NEW_LWP | THR_DETACHED | THR_INHERIT_SCHED, ACE_DEFAULT_THREAD_PRIORITY);
    Job::intrusive_add_ref(this);
    if (helper.spawn(&Default_Job_T::run_rollback, this) < 0) {
      Job::intrusive_remove_ref(this);
      return -1;
    }
    return 0;
  }

  int setup_ondemand_i() override {
    E e(*this);
    return e.setup_ondemand() ? 0 : -1;
  }

  int run_i(const Action_Options* args) override {
    set_job_thread();
    uuid_string_to_binary(definition().uid(), activity().uid);
    {
      E e(*this);
      e.execute(args);
    }
    complete();
    return 0;
  }

  static ACE_THR_FUNC_RETURN run(void* p) {
    std::unique_ptr<Run_Options> opt(static_cast<Run_Options*>(p));
    auto* job = static_cast<Default_Job_T*>(opt->job);
    const int rc = job->run_i(opt->opts.empty() ? nullptr : &opt->opts);
    opt.reset();
    Job::intrusive_remove_ref(job);
    return reinterpret_cast<ACE_THR_FUNC_RETURN>(static_cast<intptr_t>(rc));
  }

  void* run_rollback() {
    {
      E e(*this);
      e.rollback();
    }
    Job::intrusive_remove_ref(this);
    return nullptr;
  }

 private:
  ACE_thread_t thr_id_;
};

#endif
