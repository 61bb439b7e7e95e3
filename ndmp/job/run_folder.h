// The folder of one run's tape descriptions and of the summaries the tape
// server writes beside them: "<definition id>/<run id>" in the temporary
// folder. Two definition files may share an id and run at once, so no name
// there is shared by two runs. A run holds the lock of its folder (a lock
// file beside it) from before the folder is made until it is gone: the
// next run of the definition removes only folders whose lock is free, of
// runs that are gone.
#ifndef NDMP_JOB_RUN_FOLDER_H
#define NDMP_JOB_RUN_FOLDER_H

#include <string>

#include "ndmp/agent/tape_device_lock.h"

namespace ndmp {

class Run_Folder {
 public:
  Run_Folder() = default;
  // Removes the folder, unless kept, and then gives up its lock.
  ~Run_Folder();
  Run_Folder(const Run_Folder&) = delete;
  Run_Folder& operator=(const Run_Folder&) = delete;

  // Removes what gone runs of `definition_id` left and takes the lock of
  // the folder of the run `run_id`, which write_tape_description makes.
  // False, logged, when an id is not one name or the lock cannot be had.
  bool take(const std::string& definition_id, const std::string& run_id);
  // Empty before take() succeeded.
  const std::string& path() const { return path_; }
  // The folder stays when this goes, for a look; the next run removes it.
  void keep() { keep_ = true; }

 private:
  std::string path_;
  Tape_Device_Lock lock_;
  bool keep_ = false;
};

// The folder of the run `run_id` of `definition_id`; empty when either id
// is not one name.
std::string run_folder_path(const std::string& definition_id, const std::string& run_id);

// Removes the run's folder `path` and its lock file, as its run's way out
// does; the lock itself stays with the run until it lets it go.
void remove_run_folder(const std::string& path);

// Removes the folders that gone runs of `definition_id` left (and what
// earlier releases left there); a live run's stays.
void clear_gone_runs(const std::string& definition_id);

}  // namespace ndmp

#endif
