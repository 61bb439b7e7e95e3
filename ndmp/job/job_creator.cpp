/*
 * Reads the creator's command-line options once in init and copies them into the options of every
 * backup or restore definition that create turns into a job. Null definitions and other definition
 * types get an empty job pointer. Limits and levels at or below 0 fall back to defaults, while a
 * bad wait makes init report a usage error.
 */
#include "ndmp/job/job_creator.h"

#include <ace/Get_Opt.h>
#include <ace/Log_Msg.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "brt/exported_factory.h"
#include "brt/natoi.h"
#include "job/default_job_t.h"
#include "ndmp/job/backup_executor.h"
#include "ndmp/job/common_options.h"
#include "ndmp/job/restore_executor.h"

NDMP_Job_Creator::~NDMP_Job_Creator() {}

int NDMP_Job_Creator::init(int argc, char** argv) {
  bool usable = true;
  if (argc > 0 && argv) {
    // skip_args 0: the first element is an option too.
    ACE_Get_Opt opts(argc, argv, ACE_TEXT("c:l:w:"), 0, 0, ACE_Get_Opt::REQUIRE_ORDER, 0);
    for (int c; (c = opts()) != EOF;) {
      const char* arg = opts.opt_arg();
      // An option that came with no argument changes nothing.
      if (!arg) continue;
      const char* end = arg + std::strlen(arg);
      if (c == 'c')
        monitor_max_count_ = natoi<int>(arg, end);
      else if (c == 'l')
        log_level_ = natoi<int>(arg, end);
      else if (c == 'w')
        usable = wait_seconds(arg, end) && usable;
    }
  }
  // "-c 0" or "-c -5" ends here and gives 1000.
  if (monitor_max_count_ <= 0) monitor_max_count_ = 1000;
  if (log_level_ <= 0) log_level_ = 3;
  return usable ? 0 : -1;
}

bool NDMP_Job_Creator::wait_seconds(const char* arg, const char* end) {
  // 0 is a wait of its own: a held volume fails the run at once. A wait
  // that is not a number of seconds is no default one in disguise.
  const char* stop = nullptr;
  // Cleared so that an error left from an earlier call cannot refuse a good value.
  errno = 0;
  const int seconds = natoi<int>(arg, end, &stop);
  // stop must reach end, so "5s" is refused where natoi stops at 's', and the wait keeps its
  // previous value.
  if (errno != 0 || stop != end || seconds < 0) {
    ACE_ERROR((LM_ERROR, "Refused -w \"%C\": the longest wait for a volume is a number of seconds, 0 or more\n", arg));
    return false;
  }
  lock_wait_seconds_ = seconds;
  return true;
}

namespace {

template <typename E>
Job_Ptr make_job(const Job_Definition_Ptr& definition) {
  Job* job = nullptr;
  try {
    // nothrow new gives null when memory runs out, while the catch takes a bad_alloc that the
    // job's construction may still throw.
    job = new (std::nothrow) Default_Job_T<E>(definition);
  } catch (const std::bad_alloc&) {
    job = nullptr;
  }
  // A null job with errno ENOMEM tells the caller why nothing was made.
  if (!job) errno = ENOMEM;
  return Job_Ptr(job);
}

}  // namespace

Job_Ptr NDMP_Job_Creator::create(Job_Definition_Ptr definition) {
  if (!definition.get()) return Job_Ptr();
  const int type = definition->type();
  if (type != JOB_DEFINITION_BACKUP && type != JOB_DEFINITION_RESTORE) return Job_Ptr();
  // Both definition types are taken to carry Common_Options; when options are absent, the job
  // keeps whatever the definition holds.
  if (auto* opts = static_cast<ndmp::Common_Options*>(definition->options.get())) {
    opts->monitor_max_count(monitor_max_count_);
    opts->log_level(log_level_);
    opts->lock_wait_seconds(lock_wait_seconds_);
  }
  if (type == JOB_DEFINITION_BACKUP) return make_job<NDMP_Backup_Executor>(definition);
  return make_job<NDMP_Restore_Executor>(definition);
}

BRT_EXPORTED_FACTORY(NDMP_Job_Creator, Job_Creator, NDMP_Job_Creator)
