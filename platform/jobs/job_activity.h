// The record of a job's current run, shared between the framework and the
// run thread.
#ifndef PLATFORM_JOBS_JOB_ACTIVITY_H
#define PLATFORM_JOBS_JOB_ACTIVITY_H

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/jobs/job_types.h"

struct Job_Activity {
  unsigned char uid[16] = {};
  // Written by the framework (cancel, pause) while the run reads it.
  std::atomic<Job_State> state{JOB_STATE_IDLE};
  std::atomic<time_t> last_run_time{0};
  std::atomic<time_t> start_time{0};
  std::atomic<uint64_t> size{0};
  std::atomic<uint64_t> set_size{0};
  std::atomic<uint64_t> set_storage_size{0};
};

#endif
