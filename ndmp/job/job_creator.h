#ifndef NDMP_JOB_JOB_CREATOR_H
#define NDMP_JOB_JOB_CREATOR_H

#include "ndmp/job/common_options.h"
#include "platform/jobs/job_creator.h"

// Turns backup and restore definitions into NDMP jobs.
class NDMP_Job_Creator : public Job_Creator {
 public:
  ~NDMP_Job_Creator() override;

  // "-c N": monitoring limit, "-l N": log level, "-w N": longest wait in
  // seconds for another run of the volume, of every job's options; scanning
  // starts at argv[0] and stops at the first non-option. A limit or level
  // not above 0 leaves the default; "-w 0" does not wait at all. -1 when
  // the wait is negative or not a number (a usage error), 0 otherwise.
  int init(int argc, char** argv) override;
  Job_Ptr create(Job_Definition_Ptr definition) override;

  int monitor_max_count() const { return monitor_max_count_; }
  int log_level() const { return log_level_; }
  int lock_wait_seconds() const { return lock_wait_seconds_; }

 private:
  // Takes the wait of "-w"; false when it is not one.
  bool wait_seconds(const char* arg, const char* end);

  int monitor_max_count_ = 1000;
  int log_level_ = 3;
  int lock_wait_seconds_ = ndmp::DEFAULT_LOCK_WAIT_SECONDS;
};

#endif
