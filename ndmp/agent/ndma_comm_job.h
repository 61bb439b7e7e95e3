/*
 * The check, before a control-agent run starts, that the job's parameters
 * give what its operation needs.
 */
#ifndef NDMP_AGENT_NDMA_COMM_JOB_H
#define NDMP_AGENT_NDMA_COMM_JOB_H

#include "ndmp/agent/ndmagents.h"

/* 0 when complete, else -1 with the first missing requirement logged. */
int ndma_job_audit(struct ndm_job_param *job);

#endif
