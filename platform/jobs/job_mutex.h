#ifndef PLATFORM_JOBS_JOB_MUTEX_H
#define PLATFORM_JOBS_JOB_MUTEX_H

#include <ace/Thread_Mutex.h>

#include <string>

// Named mutexes of the process: runs that work on one resource take the
// mutex of its name, so they never overlap.
class Job_Mutex {
 public:
  // The one mutex of that name; it lives as long as the process.
  static ACE_Thread_Mutex& get(const std::string& name);
};

#endif
