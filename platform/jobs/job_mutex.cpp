#include "platform/jobs/job_mutex.h"

#include <map>
#include <memory>
#include <mutex>

ACE_Thread_Mutex& Job_Mutex::get(const std::string& name) {
  static std::mutex lock;
  // Never freed: a run may still hold a mutex while the process ends.
  static auto* mutexes = new std::map<std::string, std::unique_ptr<ACE_Thread_Mutex>>();
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<ACE_Thread_Mutex>& m = (*mutexes)[name];
  if (!m) m.reset(new ACE_Thread_Mutex());
  return *m;
}
