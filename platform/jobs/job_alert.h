#ifndef PLATFORM_JOBS_JOB_ALERT_H
#define PLATFORM_JOBS_JOB_ALERT_H

#include <cstdint>

#include "platform/jobs/error_id.h"
#include "platform/json_value/json_spirit_value.h"

class Job;

// Raises one alert of the job's run: reported to the job's sink as
// {"event":"alert", "job", "run", "severity", "id" (hex text), "level",
// "common", "facility", "module", "message_type", "code", "params",
// "notify"}. `flags` is 0 or FLAG_COMMON; `params` a JSON array or null.
// Returns 0.
int write_job_alert(Job& job, int severity, brt::Error_ID_Val id, uint64_t flags,
                    const json_spirit::Value& params, int notify);

#endif
