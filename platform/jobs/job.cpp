#include "platform/jobs/job.h"

#include <chrono>

Job::Job(const Job_Definition_Ptr& definition)
    : definition_(definition), sink_(nullptr), refs_(0), runs_started_(0), runs_completed_(0) {}

Job::~Job() {}

void Job::intrusive_add_ref(Job* job) {
  if (job) job->refs_.fetch_add(1);
}

void Job::intrusive_remove_ref(Job* job) {
  if (job && job->refs_.fetch_sub(1) == 1) delete job;
}

void Job::set_job_thread() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++runs_started_;
    run_id_ = definition_->id() + "#" + std::to_string(runs_started_);
  }
  Job_State s = activity_.state.load();
  while (s != JOB_STATE_CANCELING && s != JOB_STATE_PAUSING &&
         !activity_.state.compare_exchange_weak(s, JOB_STATE_RUNNING)) {
  }
}

int Job::sync(void*) {
  json_spirit::Object line;
  line["event"] = "record";
  line["job"] = definition_->id();
  line["run"] = run_id();
  line["state"] = static_cast<int>(activity_.state.load());
  line["start_time"] = static_cast<int64_t>(activity_.start_time.load());
  line["last_run_time"] = static_cast<int64_t>(activity_.last_run_time.load());
  report(line);
  return 0;
}

Job_Log_Callback Job::log_msg_callback() {
  return [this](const std::string& text) {
    json_spirit::Object line;
    line["event"] = "log";
    line["job"] = definition_->id();
    line["run"] = run_id();
    line["text"] = text;
    report(line);
  };
}

void Job::complete() {
  Job_State s = activity_.state.load();
  Job_State final_state;
  do {
    switch (s) {
      case JOB_STATE_CANCELING:
        final_state = JOB_STATE_CANCELED;
        break;
      case JOB_STATE_PAUSING:
        final_state = JOB_STATE_PAUSED;
        break;
      case JOB_STATE_RUNNING:
      case JOB_STATE_COMPLETING:
        final_state = JOB_STATE_COMPLETED;
        break;
      default:
        final_state = s;
    }
  } while (!activity_.state.compare_exchange_weak(s, final_state));
  std::lock_guard<std::mutex> guard(lock_);
  ++runs_completed_;
  completed_cv_.notify_all();
}

void Job::report(const json_spirit::Object& line) { (sink_ ? *sink_ : default_job_report_sink()).report(line); }

std::string Job::run_id() const {
  std::lock_guard<std::mutex> guard(lock_);
  return run_id_;
}

bool Job::wait_runs_completed(unsigned runs, long timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  auto done = [&] { return runs_completed_ >= runs; };
  if (timeout_ms < 0) {
    completed_cv_.wait(guard, done);
    return true;
  }
  return completed_cv_.wait_for(guard, std::chrono::milliseconds(timeout_ms), done);
}

unsigned Job::runs_completed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return runs_completed_;
}

void Job::cancel_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  cancel_hook_ = std::move(hook);
}

void Job::cancel_run() {
  // Held while the hook runs, so a run cannot clear it and go away meanwhile.
  std::lock_guard<std::mutex> guard(lock_);
  if (cancel_hook_) cancel_hook_();
}
