#ifndef NDMP_JOB_BACKUP_EXECUTOR_H
#define NDMP_JOB_BACKUP_EXECUTOR_H

#include "job/job_executor_t.h"
#include "ndmp/job/backup_options.h"
#include "ndmp/job/backup_source.h"
#include "platform/jobs/job_event_handler.h"

// One run of an NDMP backup job.
class NDMP_Backup_Executor : public Job_Executor_T<ndmp::Backup_Source, ndmp::Backup_Options, Job_Event_Handler> {
 public:
  explicit NDMP_Backup_Executor(Job& job);
  ~NDMP_Backup_Executor() override;

  bool execute_i(const Action_Options* args) override;
};

#endif
