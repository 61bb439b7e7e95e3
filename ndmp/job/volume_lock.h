// One run at a time per NAS volume resource, and per filer volume, on this
// host. Each job runs in a job-driver process of its own, so the job
// framework's named mutex excludes nothing between two of them: the lock is
// an flock on a file of the resource or filer volume, which the kernel
// drops when its holder ends or dies. A
// holder that hangs keeps it, so a run waits for it only so long, and the
// holder writes who it is into the file for the run that gives up to say.
#ifndef NDMP_JOB_VOLUME_LOCK_H
#define NDMP_JOB_VOLUME_LOCK_H

#include <chrono>
#include <functional>
#include <string>

#include "ndmp/agent/tape_device_lock.h"
#include "ndmp/job/filer_volume.h"

class Job;

namespace ndmp {

const char* const VOLUME_LOCK_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/jobdata/locks";

class Volume_Lock {
 public:
  enum Result { TAKEN, STOPPED, TIMED_OUT, FAILED };

  // How a run waits while another holds the lock.
  struct Wait {
    std::chrono::milliseconds bound{0};
    // Asked between tries: a cancel of the run ends the wait.
    std::function<bool()> stop;
    // Told once, at the first try that finds the lock held, who holds it.
    std::function<void(const std::string& holder)> waiting;
  };

  Volume_Lock() = default;
  ~Volume_Lock();
  Volume_Lock(const Volume_Lock&) = delete;
  Volume_Lock& operator=(const Volume_Lock&) = delete;

  // Waits until this run holds the lock of `resource`, for `wait.bound` at
  // the most, and then writes `holder` into its file. The lock is held
  // until this object goes.
  Result acquire(const std::string& resource, const std::string& holder, const Wait& wait);
  // The same for the lock of a filer volume, whichever resource names it.
  Result acquire(const Filer_Volume& volume, const std::string& holder, const Wait& wait);

  // The same for the run of `job`, waiting `wait_seconds` at the most: a run
  // that has to wait says so once in its log, naming the holder; one that
  // gives up raises AGENT_NDMP_ERROR_VOLUME_BUSY with [resource, holder,
  // seconds waited]. While held, the job's leftovers are the definition's
  // temporary folder. False when the lock was not taken.
  bool acquire_for(Job& job, const std::string& resource, int wait_seconds, const std::function<bool()>& stop);
  // The same for the filer volume the run's `resource` names, taken while
  // the resource's lock is held; the resource's lock sets the leftovers.
  bool acquire_for(Job& job, const Filer_Volume& volume, const std::string& resource, int wait_seconds,
                   const std::function<bool()>& stop);

  // Who held the lock, as its file said at the last try that found it held:
  // "unknown" when the file said nothing.
  const std::string& holder() const { return holder_; }

 private:
  // The lock whose file is named by the digest of `key`, named `label` in
  // logs.
  Result take(const std::string& key, const std::string& label, const std::string& holder, const Wait& wait);
  bool take_for(Job& job, const std::string& key, const std::string& label, const std::string& resource,
                int wait_seconds, const std::function<bool()>& stop);

  Tape_Device_Lock lock_;
  std::string holder_;
  Job* job_ = nullptr;  // whose leftovers hook this lock set
};

// The text a holder run writes: its process, host, run, definition and
// start time.
std::string volume_lock_holder(Job& job);

}  // namespace ndmp

#endif
