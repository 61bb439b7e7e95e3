#include "platform/jobs/job.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

// A fresh random (version 4) uuid: the id of one run, which names its
// catalog record and backup chain, so it never repeats, not even in
// another process running the same definition.
std::string new_run_uuid() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source: a seeded generator still differs between runs.
      std::random_device rd;
      for (size_t i = got; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(rd());
      got = sizeof b;
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace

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
    run_id_ = new_run_uuid();
    cancel_closed_ = false;
  }
  // The framework stamps the start of each run; the catalog records it.
  activity_.start_time = time(nullptr);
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
  // The next run can be canceled again, even before its thread starts.
  cancel_closed_ = false;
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

bool Job::request_cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  if (cancel_closed_) return false;
  activity_.state = JOB_STATE_CANCELING;
  if (cancel_hook_) cancel_hook_();
  return true;
}

bool Job::close_cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  if (activity_.state == JOB_STATE_CANCELING) return false;
  cancel_closed_ = true;
  cancel_hook_ = nullptr;
  return true;
}

void Job::leftovers_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  leftovers_hook_ = std::move(hook);
}

void Job::remove_leftovers() {
  // Held while the hook runs. The run removes its files first and clears
  // the hook only as its volume lock goes, so a hook that runs here still
  // finds them the run's (removing them twice is harmless), never another
  // run's that took the volume after it.
  std::lock_guard<std::mutex> guard(lock_);
  if (leftovers_hook_) leftovers_hook_();
  leftovers_hook_ = nullptr;
}
