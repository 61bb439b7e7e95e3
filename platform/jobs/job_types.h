// Values the job framework and the jobs share.
#ifndef PLATFORM_JOBS_JOB_TYPES_H
#define PLATFORM_JOBS_JOB_TYPES_H

#include "platform/json_value/json_spirit_value.h"

enum Job_Definition_Type {
  JOB_DEFINITION_BACKUP = 1,
  JOB_DEFINITION_RESTORE = 2
};

enum Job_Definition_Subtype {
  JOB_DEFINITION_SUBTYPE_FULL = 1,
  JOB_DEFINITION_SUBTYPE_INCREMENTAL = 2,
  JOB_DEFINITION_SUBTYPE_CUMULATIVE = 3
};

// States of a run record.
enum Job_State {
  JOB_STATE_IDLE = 1,
  JOB_STATE_STARTING = 2,
  JOB_STATE_RUNNING = 3,
  JOB_STATE_PAUSING = 4,
  JOB_STATE_PAUSED = 5,
  JOB_STATE_COMPLETING = 6,
  JOB_STATE_COMPLETED = 7,
  JOB_STATE_CANCELING = 8,
  JOB_STATE_CANCELED = 9,
  JOB_STATE_FAILED = 10,
  JOB_STATE_SKIPPED = 17
};

// Schedule type of a job run only on request.
const int JOB_SCHEDULE_ON_DEMAND = 7;

// Arguments of a job operation: names to values.
typedef json_spirit::Object Action_Options;

// "full", "incremental", "cumulative"; "unknown" for any other value.
const char* job_def_subtype_to_string(int subtype, int flags);

#endif
