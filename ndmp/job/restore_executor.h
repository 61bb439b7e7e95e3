#ifndef NDMP_JOB_RESTORE_EXECUTOR_H
#define NDMP_JOB_RESTORE_EXECUTOR_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "job/job_executor_t.h"
#include "ndmp/agent/ndmagents.h"
#include "ndmp/job/restore_options.h"
#include "ndmp/job/restore_source.h"
#include "ndmp/job/volume_lock.h"
#include "platform/jobs/job_event_handler.h"
#include "platform/json_value/json_spirit_value.h"

// One run of an NDMP restore job: the backup set from the catalog, the
// chain of backups it rests on (by the dump-level rule), and one recover
// session per image of the chain, oldest first.
class NDMP_Restore_Executor
    : public Job_Executor_T<ndmp::Restore_Source, ndmp::Restore_Options, Job_Event_Handler> {
 public:
  explicit NDMP_Restore_Executor(Job& job);
  ~NDMP_Restore_Executor() override;

  bool execute_i(const Action_Options* args) override;

  bool get_info_from_catalog(const std::string& catalog_uuid);
  bool get_incarnations(json_spirit::Value& incarnations);
  bool collect_total_size(const json_spirit::Array& incarnations);
  bool restore_one();
  bool set_tape_device(ndm_job_param& param);
  bool set_env(ndm_env_table& env);
  bool set_nlist(ndm_nlist_table& nlist);
  bool check_ndmp_host(const ndmagent& data_agent, const std::string& vol);

 private:
  // Takes the lock of the filer volume the restore writes into, the first
  // time: a backup of it through any record, which would dump it half
  // restored, waits for this run, within what is left of the run's wait.
  bool hold_filer_volume(const ndmagent& data_agent);

  std::chrono::steady_clock::time_point waited_from_;
  // Held from the first recover until the run ends.
  std::unique_ptr<ndmp::Volume_Lock> filer_lock_;
  bool filer_lock_refused_ = false;  // its alert raised
  std::string tape_device_;
  // The folder of this run's description files.
  std::string run_folder_;
  std::string filesystem_;
  std::string pool_uuid_;
  std::string resource_uuid_;
  std::string minor_resource_id_;
  std::string uri_;
  int64_t seq_;
  std::string backup_type_;
  std::string compression_;
  json_spirit::Array vols_;
  uint64_t total_size_;
  uint64_t current_size_;
  // The params of the alert of a failed restore_one: why its session
  // failed, when the tape server told.
  json_spirit::Value failure_params_;
};

#endif
