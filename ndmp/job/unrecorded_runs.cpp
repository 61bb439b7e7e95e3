#include "ndmp/job/unrecorded_runs.h"

#include <dirent.h>

#include "brt/path_conf.h"
#include "ndmp/job/executor_steps.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"

namespace ndmp {

std::vector<Kept_Run> read_kept_runs(const std::string& resource) {
  std::vector<Kept_Run> runs;
  const std::string folder = Path_Conf(KEPT_FOLDER, nullptr, false, nullptr, FOLDER_MODE).str();
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return runs;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string run = entry->d_name;
    if (run == "." || run == "..") continue;
    Kept_Run kept;
    kept.path = folder + "/" + run + "/" + KEPT_RECORD;
    json_spirit::Value record;
    if (!json_spirit::load_json(kept.path.c_str(), record) || record.type() != json_spirit::obj_type) continue;
    const json_spirit::Object& set = record.get_obj();
    const std::string* id = json_spirit::object_get_str(set, "minor_resource_id");
    if (!id || *id != resource || !json_spirit::object_get(set, "seq", kept.seq)) continue;
    int64_t level = -1;
    if (json_spirit::object_get(set, "level", level) && level >= 0 && level <= 9) kept.level = static_cast<int>(level);
    if (const std::string* uuid = json_spirit::object_get_str(set, "uuid")) kept.uuid = *uuid;
    if (const std::string* uri = json_spirit::object_get_str(set, "uri")) kept.uri = *uri;
    if (const json_spirit::Array* vols = json_spirit::object_get_array(set, "vols"))
      for (const json_spirit::Value& vol : *vols) {
        const std::string* bak =
            vol.type() == json_spirit::obj_type ? json_spirit::object_get_str(vol.get_obj(), "bak") : nullptr;
        if (bak) kept.images.push_back(*bak);
      }
    runs.push_back(std::move(kept));
  }
  ::closedir(dir);
  return runs;
}

int level_bound(const std::vector<Unrecorded_Run>& runs, std::string& why) {
  int bound = -1;
  for (const Unrecorded_Run& run : runs) {
    const int level = run.level < 0 ? 0 : run.level;
    if (bound >= 0 && level >= bound) continue;
    bound = level;
    why = run.what + (run.level < 0 ? ", whose level is not known," : ", at level " + std::to_string(run.level) + ",") +
          " was made after the newest recorded set";
  }
  return bound;
}

}  // namespace ndmp
