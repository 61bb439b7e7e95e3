/*
 * Turns the notices of one run into lines for the job's report: each line carries the event name,
 * the definition id and the run id, plus percent or code, and every handler returns 0.
 */
#include "platform/jobs/job_event_handler.h"

#include "platform/jobs/job.h"
#include "platform/jobs/job_definition.h"

namespace {

json_spirit::Object event_line(Job& job, const char* name) {
  json_spirit::Object line;
  line["event"] = name;
  line["job"] = job.definition().id();
  line["run"] = job.run_id();
  return line;
}

}  // namespace

int Job_Event_Handler::event(const char* name) {
  job_.report(event_line(job_, name));
  return 0;
}

int Job_Event_Handler::handle_progress(int percent, long, long, long) {
  // Clamped to 0-100, so 150 reports 100 and -5 reports 0; the three counts are dropped.
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  json_spirit::Object line = event_line(job_, "progress");
  line["percent"] = percent;
  job_.report(line);
  return 0;
}

int Job_Event_Handler::handle_start_job() { return event("start"); }
int Job_Event_Handler::handle_success() { return event("success"); }
int Job_Event_Handler::handle_paused() { return event("paused"); }
int Job_Event_Handler::handle_canceled() { return event("canceled"); }

// The format and its arguments are dropped; only the code is reported.
int Job_Event_Handler::handle_failure(int code, const char*, ...) {
  json_spirit::Object line = event_line(job_, "failure");
  line["code"] = code;
  job_.report(line);
  return 0;
}

std::string Job_Event_Handler::job_act_id() const { return job_.run_id(); }
