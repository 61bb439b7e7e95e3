#ifndef PLATFORM_JOBS_JOB_CREATOR_H
#define PLATFORM_JOBS_JOB_CREATOR_H

#include "platform/jobs/job.h"
#include "platform/jobs/job_definition.h"

// Service object through which the framework gets the jobs of one kind.
class Job_Creator {
 public:
  virtual ~Job_Creator() {}
  virtual int init(int argc, char** argv) = 0;
  virtual int fini() { return 0; }
  // A new job for the definition; null when it is not one of this kind.
  virtual Job_Ptr create(Job_Definition_Ptr definition) = 0;
};

#endif
