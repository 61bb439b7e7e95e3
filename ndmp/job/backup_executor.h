#ifndef NDMP_JOB_BACKUP_EXECUTOR_H
#define NDMP_JOB_BACKUP_EXECUTOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "job/job_executor_t.h"
#include "ndmp/agent/ndmagents.h"
#include "ndmp/agent/summary_place.h"
#include "ndmp/job/backup_options.h"
#include "ndmp/job/backup_source.h"
#include "ndmp/job/executor_steps.h"
#include "ndmp/job/filer_volume.h"
#include "ndmp/job/unrecorded_runs.h"
#include "platform/catalog/backup_set.h"
#include "platform/jobs/job_event_handler.h"
#include "platform/jobs/job_types.h"
#include "platform/storage/client_io.h"
#include "platform/json_value/json_spirit_value.h"

// One run of an NDMP backup job: level and image name from the catalog's
// last instance, the description file tapesrvd opens as its tape, one
// control-agent session, and the catalog record of what was written.
class NDMP_Backup_Executor : public Job_Executor_T<ndmp::Backup_Source, ndmp::Backup_Options, Job_Event_Handler> {
 public:
  explicit NDMP_Backup_Executor(Job& job);
  ~NDMP_Backup_Executor() override;

  bool execute_i(const Action_Options* args) override;

  bool get_entries(const std::string& minor_resource_id);
  bool get_last_catalog();
  bool set_env(ndm_env_table& env);
  bool set_tape_device(const std::string& entry);
  bool check_ndmp_host(const ndmagent& data_agent, uint64_t& fs_used_size);
  bool write_catalog();
  // Adds the sizes of the summary at `path` to the set's, when it is the
  // summary of `image` whose session wrote `written` bytes; `why` says
  // otherwise.
  static bool extract_size_from_summary(const std::string& path, const ndmp::Summary_Owner& image, uint64_t written,
                                        uint64_t& backup_set_size, uint64_t& backup_set_storage_size,
                                        std::string& why);

 protected:
  // Whether this backup goes on in the last instance's incarnation and
  // folder (incremental and cumulative) instead of opening its own.
  bool continues_chain() const;
  // After a failed commit: the record the commit would have sent and the
  // summaries go to a folder of the run under the job data, where no
  // removal of the temporary folder reaches them. The folder, empty when
  // they could not all be kept.
  std::string keep_for_commit(const Backup_Set& set, const std::vector<std::string>& summaries);
  // Whether the catalog holds the set `uuid` after all.
  bool catalog_holds(const std::string& uuid);
  // After a failed or canceled run: the images it named, when its session
  // published them (`published_`), are removed from the pool, since no
  // catalog record will ever name them, and so is the folder of the chain
  // it opened when nothing is left in it.
  void drop_images();
  // Connects `io` to the target's pool.
  bool connect_pool(Client_IO_Ex& io);
  // Reads what the pool, the kept records and the notes hold of the
  // volume: the highest number taken, and the backups the filer made that
  // the catalog does not hold, which bound this backup's level; notes done
  // with go. Raises its own alert when it fails.
  bool survey_unrecorded_runs();
  // The images of the volume whose digest is `entry_sha1` in the target's
  // pool; false when the pool cannot be listed.
  bool list_volume_images(const std::string& entry_sha1, std::vector<ndmp::Pool_Image>& images);
  // This backup's sequence number, into `last_seq_`: the next after the
  // catalog's last set and after every number that an image of the volume
  // in the pool or a kept record holds, so that no run takes a name or a
  // number another run has.
  bool take_free_seq();

  std::string backup_type_;
  std::vector<std::string> entries_;
  std::string subdir_;
  std::string incarnation_;
  std::string compression_;
  ndm_job_param param_;
  int64_t last_seq_;
  int level_;
  json_spirit::Array vols_;
  std::string tape_device_;
  // The folder of this run's description and summary files.
  std::string run_folder_;
  std::string last_uuid_;
  std::string last_incarnation_;
  std::string last_subdir_;
  Job_Definition_Subtype subtype_;
  bool surveyed_;
  int64_t highest_held_seq_;
  // The highest level this backup may take, -1 when nothing bounds it, and
  // which unrecorded backup bounds it.
  int level_bound_;
  std::string level_bound_why_;
  // The set is recorded, or kept for a later commit.
  bool set_accounted_;
  // The session's tape agent answered its close without error: the images
  // the run named are the ones it published.
  bool published_ = false;
  // The filer volume the filer dates this backup by, and how many of its
  // runs were dated before this one (-1: not known).
  ndmp::Filer_Volume filer_volume_;
  int64_t dated_before_ = -1;
  // The bytes the session's mover wrote, which its image's summary must tell.
  uint64_t written_ = 0;

  // The note of the level the filer may date in this run: written before
  // the session, it stays unless the run knows better on its way out (the
  // filer's backup never started or halted in failure, or the set is
  // recorded or kept), so a run killed at any point leaves it.
  class Dated_Run_Note {
   public:
    Dated_Run_Note(NDMP_Backup_Executor& executor, const ndm_session& session);
    ~Dated_Run_Note();
    Dated_Run_Note(const Dated_Run_Note&) = delete;
    Dated_Run_Note& operator=(const Dated_Run_Note&) = delete;
    bool written() const { return !path_.empty(); }

   private:
    NDMP_Backup_Executor& executor_;
    const ndm_session& session_;
    std::string path_;
  };
};

#endif
