#include "ndmp/job/run_folder.h"

#include <ace/Log_Msg.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "ndmp/job/executor_steps.h"
#include "platform/runtime/tree_removal.h"
#include "platform/storage/temp_names.h"

namespace ndmp {

namespace {

const char* const LOCK_SUFFIX = ".lock";

// A folder that another run removed as it went, just as this one makes it,
// is made again: a few times bound it.
const int MAX_TAKE_ROUNDS = 8;

std::string definition_folder(const std::string& definition_id) {
  if (!brt::is_single_component(definition_id)) return std::string();
  return Path_Conf(TEMPORARY_FOLDER, definition_id, false, nullptr, FOLDER_MODE).str();
}

// The entry whose lock file is `name` (".<entry>.lock"), or `name` itself.
std::string entry_of(const std::string& name) {
  const size_t suffix = strlen(LOCK_SUFFIX);
  if (name.size() > 1 + suffix && name[0] == '.' &&
      name.compare(name.size() - suffix, suffix, LOCK_SUFFIX) == 0)
    return name.substr(1, name.size() - 1 - suffix);
  return name[0] == '.' ? std::string() : name;
}

// Removes `entry` of `folder` when its lock is free: the run (or, for a
// description of an earlier release, the tape session) that held it is
// gone, and no other takes the same name.
void remove_if_gone(const std::string& folder, const std::string& entry) {
  const std::string path = folder + "/" + entry;
  Tape_Device_Lock probe;
  std::string why;
  switch (probe.acquire(path, why)) {
    case Tape_Device_Lock::TAKEN:
      if (rm_rf(path) != 0) ACE_ERROR((LM_ERROR, "Failed to remove %C, errno=%d\n", path.c_str(), errno));
      break;  // the probe's release removes the lock file
    case Tape_Device_Lock::BUSY:
      break;
    case Tape_Device_Lock::FAILED:
      ACE_ERROR((LM_ERROR, "Cannot tell whether %C is a live run's: %C\n", path.c_str(), why.c_str()));
      break;
  }
}

}  // namespace

std::string run_folder_path(const std::string& definition_id, const std::string& run_id) {
  const std::string folder = definition_folder(definition_id);
  if (folder.empty() || !brt::is_single_component(run_id)) return std::string();
  return folder + "/" + run_id;
}

void clear_gone_runs(const std::string& definition_id) {
  const std::string folder = definition_folder(definition_id);
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry_of(entry->d_name);
    if (!name.empty() && name != "." && name != "..") entries.push_back(name);
  }
  // Summaries that a tape session of an earlier release was writing here.
  storage::remove_stale_temps(dirfd(dir));
  ::closedir(dir);
  for (const std::string& entry : entries) remove_if_gone(folder, entry);
}

void remove_run_folder(const std::string& path) {
  if (path.empty()) return;
  if (rm_rf(path) != 0) ACE_ERROR((LM_ERROR, "Failed to remove %C, errno=%d\n", path.c_str(), errno));
  // The lock file goes with the folder, while its holder still holds it:
  // a run that clears gone runs finds neither.
  ::unlink(Tape_Device_Lock::lock_path(path).c_str());
  // The definition's folder goes with its last run; another run's lock
  // file keeps it.
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

Run_Folder::~Run_Folder() {
  if (path_.empty()) return;
  if (!keep_) remove_run_folder(path_);
  lock_.release();
}

bool Run_Folder::take(const std::string& definition_id, const std::string& run_id) {
  const std::string path = run_folder_path(definition_id, run_id);
  if (path.empty()) {
    ACE_ERROR((LM_ERROR, "Refused definition \"%C\" or run \"%C\": not one name\n", definition_id.c_str(),
               run_id.c_str()));
    return false;
  }
  clear_gone_runs(definition_id);
  const std::string folder = path.substr(0, path.rfind('/'));
  std::string why = "cannot make " + folder;
  for (int round = 0; round < MAX_TAKE_ROUNDS; ++round) {
    if (!make_private_folder(folder, FOLDER_MODE)) continue;
    if (lock_.acquire(path, why) == Tape_Device_Lock::TAKEN) {
      path_ = path;
      return true;
    }
  }
  ACE_ERROR((LM_ERROR, "Failed to take the folder of run %C: %C\n", run_id.c_str(), why.c_str()));
  return false;
}

}  // namespace ndmp
