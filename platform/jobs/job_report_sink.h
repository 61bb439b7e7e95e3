// Where a job's events, alerts and script output go: one JSON object per
// line.
#ifndef PLATFORM_JOBS_JOB_REPORT_SINK_H
#define PLATFORM_JOBS_JOB_REPORT_SINK_H

#include <ace/Thread_Mutex.h>

#include <string>

#include "platform/json_value/json_spirit_value.h"

class Job_Report_Sink {
 public:
  virtual ~Job_Report_Sink() {}
  // One report; called from any thread.
  virtual void report(const json_spirit::Object& line) = 0;
};

// Writes each report as one line of compact JSON to a descriptor.
class Fd_Report_Sink : public Job_Report_Sink {
 public:
  explicit Fd_Report_Sink(int fd) : fd_(fd) {}
  void report(const json_spirit::Object& line) override;

 private:
  int fd_;
  ACE_Thread_Mutex lock_;  // keeps lines of concurrent runs whole
};

// The sink of jobs that were given none: standard error.
Job_Report_Sink& default_job_report_sink();

#endif
