/*
 * Takes the per-resource and per-filer-volume locks through Tape_Device_Lock, on files under
 * VOLUME_LOCK_FOLDER named by the SHA-1 text of their keys. take tries the lock every 100 ms until
 * it is taken, the stop callback says to stop, or the wait bound passes. take_for wraps it for a
 * job: it logs the wait to the job, raises the busy alert on a time-out and, for the resource lock
 * only, sets the job's leftovers hook, which the destructor clears.
 */
#include "ndmp/job/volume_lock.h"

#include <ace/Log_Msg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <thread>

#include "brt/path_conf.h"
#include "json_spirit/json_params_helper.h"
#include "ndmp/job/executor_steps.h"
#include "ndmp/job/job_alert_ids.h"
#include "ndmp/job/run_folder.h"
#include "platform/jobs/job.h"
#include "platform/jobs/job_alert.h"
#include "platform/runtime/sha1_text.h"

namespace ndmp {

namespace {

// Pause between tries; the last one is cut to what is left before the deadline.
const std::chrono::milliseconds RETRY_PAUSE(100);

}  // namespace

Volume_Lock::~Volume_Lock() {
  // Cleared before the lock goes: the folder is this run's only while it
  // holds the lock.
  if (job_) job_->leftovers_hook(nullptr);
}

Volume_Lock::Result Volume_Lock::acquire(const std::string& resource, const std::string& holder, const Wait& wait) {
  return take(resource, "resource " + resource, holder, wait);
}

// Named by the volume's digest, so two resources naming the same filer volume meet at one lock.
Volume_Lock::Result Volume_Lock::acquire(const Filer_Volume& volume, const std::string& holder, const Wait& wait) {
  return take(volume.digest(), "filer volume " + volume.text(), holder, wait);
}

Volume_Lock::Result Volume_Lock::take(const std::string& key, const std::string& label, const std::string& holder,
                                      const Wait& wait) {
  // A key is any text: the file is named by its digest.
  const Path_Conf path(VOLUME_LOCK_FOLDER, nullptr, true, sha1_text(key), FOLDER_MODE);
  // The path could not be formed: FAILED without a try and without a log here.
  if (!path.valid()) return FAILED;
  // Steady clock, so a change of the wall clock neither shortens nor stretches the wait; a bound
  // of 0 gives exactly one try.
  const auto deadline = std::chrono::steady_clock::now() + wait.bound;
  bool told = false;
  for (;;) {
    std::string why;
    switch (lock_.acquire(path.str(), why)) {
      case Tape_Device_Lock::TAKEN:
        // A failed write leaves the lock held; it only costs others the holder's name in their
        // logs.
        if (!lock_.write_holder(holder))
          ACE_ERROR((LM_WARNING, "Failed to write who holds the lock of %C\n", label.c_str()));
        if (told) ACE_DEBUG((LM_INFO, "The other run of %C ended; this one goes on\n", label.c_str()));
        return TAKEN;
      case Tape_Device_Lock::BUSY:
        break;
      // Any other outcome of a try ends the wait at once.
      default:
        ACE_ERROR((LM_ERROR, "Failed to lock %C: %C\n", label.c_str(), why.c_str()));
        return FAILED;
    }
    // Asked only after a busy try, so a run stopped while the lock is free still takes it.
    if (wait.stop && wait.stop()) return STOPPED;
    // Read anew at each busy try, so holder_ follows the lock if it changes hands during the wait.
    const std::string said = Tape_Device_Lock::read_holder(path.str());
    holder_ = said.empty() ? "unknown" : said;
    if (!told) {
      ACE_DEBUG((LM_INFO, "Another run of %C is in progress (%C); this one waits for its end\n", label.c_str(),
                 holder_.c_str()));
      // Told once per take and before the deadline check, so even a zero wait reports who holds
      // the lock.
      if (wait.waiting) wait.waiting(holder_);
      told = true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ACE_ERROR((LM_ERROR, "The %C is still locked by another run (%C); this one gives up\n", label.c_str(),
                 holder_.c_str()));
      return TIMED_OUT;
    }
    // With 30 ms left the pause is 30 ms, so the last try falls at the deadline and a busy one
    // then times out.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RETRY_PAUSE, deadline - now));
  }
}

bool Volume_Lock::acquire_for(Job& job, const std::string& resource, int wait_seconds,
                              const std::function<bool()>& stop) {
  return take_for(job, resource, "resource " + resource, resource, wait_seconds, stop);
}

bool Volume_Lock::acquire_for(Job& job, const Filer_Volume& volume, const std::string& resource, int wait_seconds,
                              const std::function<bool()>& stop) {
  return take_for(job, volume.digest(), "filer volume " + volume.text(), resource, wait_seconds, stop);
}

bool Volume_Lock::take_for(Job& job, const std::string& key, const std::string& label, const std::string& resource,
                           int wait_seconds, const std::function<bool()>& stop) {
  // A negative wait becomes 0: one try, then TIMED_OUT and the alert.
  wait_seconds = std::max(wait_seconds, 0);
  Wait wait;
  wait.bound = std::chrono::seconds(wait_seconds);
  wait.stop = stop;
  // Captures label, job and wait_seconds by reference; it is called only within take below, while
  // they live.
  wait.waiting = [&](const std::string& holder) {
    std::string said = label;
    // Capitalizes the label's first letter for the log, giving "Resource ..." or "Filer volume
    // ..."; both labels are never empty.
    said[0] = static_cast<char>(toupper(static_cast<unsigned char>(said[0])));
    job.log_msg_callback()(said + " is locked by another run (" + holder + "); this run " +
                           (wait_seconds == 0 ? std::string("does not wait for it")
                                              : "waits for it at most " + std::to_string(wait_seconds) + " s"));
  };
  switch (take(key, label, volume_lock_holder(job), wait)) {
    case TAKEN:
      break;
    case TIMED_OUT: {
      json_spirit::Value params;
      // The resource, the holder read at the last busy try, and the seconds waited.
      json_spirit::params_to_array(params, resource, holder_, wait_seconds);
      write_job_alert(job, 7, AGENT_NDMP_ERROR_VOLUME_BUSY, 0, params, 1);
      return false;
    }
    // STOPPED and FAILED return false without an alert.
    default:
      return false;
  }
  // A process that leaves before this run unwound removes the run's
  // folder, as the run's way out would: it is this run's alone. The lock
  // file stays: the run's thread is still at work until the process is
  // gone, and the kernel drops the flock then, so the next run takes that
  // same file at once. The resource's lock, held the longest, keeps the
  // hook.
  if (key != resource) return true;
  // Kept so the destructor clears the hook this lock set.
  job_ = &job;
  const std::string folder = run_folder_path(job.definition().id(), job.run_id());
  // The path is captured by value: the hook may run after this frame is gone.
  job.leftovers_hook([folder] { remove_run_folder(folder); });
  return true;
}

std::string volume_lock_holder(Job& job) {
  char host[256] = "";
  // One byte is kept back so the name stays terminated even when gethostname fills all it is
  // given; on failure the name is empty.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const time_t started = job.activity().start_time;
  struct tm utc;
  char when[32] = "";
  // On a failed conversion the time stays empty and the text ends in "started ".
  if (gmtime_r(&started, &utc)) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "pid " + std::to_string(getpid()) + " on host " + host + ", run " + job.run_id() + " of definition " +
         job.definition().id() + ", started " + when;
}

}  // namespace ndmp
