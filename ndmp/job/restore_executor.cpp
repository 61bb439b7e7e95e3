#include "ndmp/job/restore_executor.h"

#include "ndmp/job/job_alert_ids.h"
#include "platform/jobs/job_alert.h"

NDMP_Restore_Executor::NDMP_Restore_Executor(Job& job) : Job_Executor_T(job) {}

NDMP_Restore_Executor::~NDMP_Restore_Executor() {}

// The recover session is not built yet: the run fails with an alert.
bool NDMP_Restore_Executor::execute_i(const Action_Options*) {
  ACE_ERROR((LM_ERROR, ACE_TEXT("NDMP restore is not available in this build\n")));
  write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_RESTORE, 0, json_spirit::Value(), 1);
  return false;
}
