#include "ndmp/job/backup_executor.h"

#include <ace/Guard_T.h>

#include "ndmp/job/job_alert_ids.h"
#include "platform/jobs/job_alert.h"
#include "platform/jobs/job_mutex.h"

NDMP_Backup_Executor::NDMP_Backup_Executor(Job& job) : Job_Executor_T(job) {}

NDMP_Backup_Executor::~NDMP_Backup_Executor() {}

// The backup session is not built yet: the run holds its resource like a
// real one and fails with an alert.
bool NDMP_Backup_Executor::execute_i(const Action_Options*) {
  ACE_Guard<ACE_Thread_Mutex> guard(Job_Mutex::get(src_->minor_resource_id()));
  if (!guard.locked()) return false;
  ACE_ERROR((LM_ERROR, ACE_TEXT("NDMP backup is not available in this build\n")));
  write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_BACKUP, 0, json_spirit::Value(), 1);
  return false;
}
