/*
 * Maps a subtype number to its name.
 */
#include "platform/jobs/job_types.h"

// The second argument is unused; a subtype of 0 or 4 gives "unknown".
const char* job_def_subtype_to_string(int subtype, int) {
  switch (subtype) {
    case JOB_DEFINITION_SUBTYPE_FULL:
      return "full";
    case JOB_DEFINITION_SUBTYPE_INCREMENTAL:
      return "incremental";
    case JOB_DEFINITION_SUBTYPE_CUMULATIVE:
      return "cumulative";
  }
  return "unknown";
}
