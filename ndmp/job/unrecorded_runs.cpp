#include "ndmp/job/unrecorded_runs.h"

#include <dirent.h>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "ndmp/job/executor_steps.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"

namespace ndmp {

namespace {

// The records of `resource` in `folder`: each run's KEPT_RECORD, or each
// run's note.
void read_runs(const char* folder_conf, bool notes, const std::string& resource, std::vector<Kept_Run>& runs) {
  const std::string folder = Path_Conf(folder_conf, nullptr, false, nullptr, FOLDER_MODE).str();
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string run = entry->d_name;
    if (run == "." || run == ".." || (notes && run[0] == '.')) continue;
    Kept_Run kept;
    kept.note = notes;
    kept.path = folder + "/" + run + (notes ? "" : std::string("/") + KEPT_RECORD);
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
}

}  // namespace

std::vector<Kept_Run> read_kept_runs(const std::string& resource) {
  std::vector<Kept_Run> runs;
  read_runs(KEPT_FOLDER, false, resource, runs);
  read_runs(DATED_FOLDER, true, resource, runs);
  return runs;
}

std::string note_dated_run(const std::string& run, const std::string& resource, int64_t seq, int level,
                           const std::string& uri, const json_spirit::Array& vols) {
  if (!brt::is_single_component(run)) return std::string();
  const Path_Conf path(DATED_FOLDER, nullptr, true, run + ".json", FOLDER_MODE);
  if (!path.valid()) return std::string();
  // The keys a kept record has, so that both read alike.
  json_spirit::Object note;
  note["minor_resource_id"] = resource;
  note["seq"] = seq;
  note["level"] = level;
  note["uuid"] = run;
  note["uri"] = uri;
  note["vols"] = vols;
  if (!json_spirit::dump_json(path.str().c_str(), json_spirit::Value(note), 0, false, DESCRIPTION_MODE))
    return std::string();
  return path.str();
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
