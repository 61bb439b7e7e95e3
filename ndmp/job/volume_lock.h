// One run at a time per NAS volume resource on this host. Each job runs in
// a job-driver process of its own, so the job framework's named mutex
// excludes nothing between two of them: the lock is an flock on a file of
// the resource, which the kernel drops when its holder ends or dies.
#ifndef NDMP_JOB_VOLUME_LOCK_H
#define NDMP_JOB_VOLUME_LOCK_H

#include <functional>
#include <string>

#include "ndmp/agent/tape_device_lock.h"

namespace ndmp {

const char* const VOLUME_LOCK_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/jobdata/locks";

class Volume_Lock {
 public:
  enum Result { TAKEN, STOPPED, FAILED };

  Volume_Lock() = default;
  Volume_Lock(const Volume_Lock&) = delete;
  Volume_Lock& operator=(const Volume_Lock&) = delete;

  // Waits until this run holds the lock of `resource`; while another run
  // holds it, `stop` (a cancel of this run) is asked between tries. The
  // lock is held until this object goes.
  Result acquire(const std::string& resource, const std::function<bool()>& stop);

 private:
  Tape_Device_Lock lock_;
};

}  // namespace ndmp

#endif
