/*
 * Checks a job's parameters against what its operation needs before a run. Each operation maps to
 * a string of requirement letters, and ndma_job_audit asks missing about each letter in turn,
 * logging the first miss and returning -1.
 */
#include "ndmp/agent/ndma_comm_job.h"

#include <ace/Log_Msg.h>

namespace {

// What each operation needs, one letter a requirement, checked in order.
const char *requirements(int operation) {
  // An operation not listed gets null, which the audit reports as invalid; QUERY_AGENTS gets an
  // empty string and always passes.
  switch (operation) {
    case NDM_JOB_OP_INIT_LABELS:
      return "TfmM";
    case NDM_JOB_OP_LIST_LABELS:
      return "TfM";
    case NDM_JOB_OP_BACKUP:
    case NDM_JOB_OP_TOC:
    case NDM_JOB_OP_EXTRACT:
      return "DfbBmM";
    case NDM_JOB_OP_QUERY_AGENTS:
      return "";
  }
  return nullptr;
}

// The message of the first requirement that `job` misses, or null.
const char *missing(const ndm_job_param *job, char letter) {
  switch (letter) {
    case 'D':
      return job->data_agent.conn_type ? nullptr : "missing DATA agent\n";
    case 'T':
      // Either agent meets 'T', so a job with only a data agent passes.
      return job->data_agent.conn_type || job->tape_agent.conn_type
                 ? nullptr
                 : "missing TAPE or DATA agent\n";
    case 'B':
      return job->bu_type ? nullptr : "missing bu_type\n";
    case 'b':
      return job->record_size ? nullptr : "missing record size\n";
    case 'f':
      return job->tape_device ? nullptr : "missing tape device\n";
    case 'm':
    case 'M':
      return nullptr;
  }
  // A letter with no case of its own fails the audit.
  return "INTERNAL BOTCH\n";
}

}  // namespace

int ndma_job_audit(struct ndm_job_param *job) {
  const char *letters = requirements(job->operation);
  if (letters == nullptr) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("%s"), "invalid operation\n"));
    return -1;
  }
  // Stops at the first miss: a backup lacking both data agent and bu_type logs only the data
  // agent.
  for (; *letters; letters++) {
    if (const char *why = missing(job, *letters)) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("%s"), why));
      return -1;
    }
  }
  return 0;
}
