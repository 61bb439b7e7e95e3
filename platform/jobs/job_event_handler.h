#ifndef PLATFORM_JOBS_JOB_EVENT_HANDLER_H
#define PLATFORM_JOBS_JOB_EVENT_HANDLER_H

#include <string>

class Job;

// The events of one run, reported to the job's sink as {"event": "start",
// "progress", "success", "paused", "canceled" or "failure", "job", "run",
// and "percent" or "code"}.
class Job_Event_Handler {
 public:
  explicit Job_Event_Handler(Job& job) : job_(job) {}
  virtual ~Job_Event_Handler() {}

  // percent 0-100; the other three are reserved and always 0.
  virtual int handle_progress(int percent, long a, long b, long c);

  int handle_start_job();
  int handle_success();
  int handle_paused();
  int handle_canceled();
  // code: what failed; format is reserved and always null.
  int handle_failure(int code, const char* format, ...);

  // Id of the current run.
  std::string job_act_id() const;

 private:
  int event(const char* name);

  Job& job_;
};

#endif
