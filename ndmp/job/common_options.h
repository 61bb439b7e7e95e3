#ifndef NDMP_JOB_COMMON_OPTIONS_H
#define NDMP_JOB_COMMON_OPTIONS_H

#include "platform/jobs/job_source.h"

namespace ndmp {

// How long a run waits for another run of its volume to end when the job
// creator was told nothing.
const int DEFAULT_LOCK_WAIT_SECONDS = 3600;

// What every NDMP job's options carry besides their JSON: set by the job
// creator from its own arguments.
class Common_Options : public Job_Options {
 public:
  int monitor_max_count() const { return monitor_max_count_; }
  void monitor_max_count(int n) { monitor_max_count_ = n; }
  int log_level() const { return log_level_; }
  void log_level(int n) { log_level_ = n; }
  // Longest wait for another run of the volume to end.
  int lock_wait_seconds() const { return lock_wait_seconds_; }
  void lock_wait_seconds(int n) { lock_wait_seconds_ = n; }

 private:
  int monitor_max_count_ = 1000;
  int log_level_ = 3;
  int lock_wait_seconds_ = DEFAULT_LOCK_WAIT_SECONDS;
};

}  // namespace ndmp

#endif
