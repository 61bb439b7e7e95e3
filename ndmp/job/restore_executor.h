#ifndef NDMP_JOB_RESTORE_EXECUTOR_H
#define NDMP_JOB_RESTORE_EXECUTOR_H

#include "job/job_executor_t.h"
#include "ndmp/job/restore_options.h"
#include "ndmp/job/restore_source.h"
#include "platform/jobs/job_event_handler.h"

// One run of an NDMP restore job.
class NDMP_Restore_Executor
    : public Job_Executor_T<ndmp::Restore_Source, ndmp::Restore_Options, Job_Event_Handler> {
 public:
  explicit NDMP_Restore_Executor(Job& job);
  ~NDMP_Restore_Executor() override;

  bool execute_i(const Action_Options* args) override;
};

#endif
