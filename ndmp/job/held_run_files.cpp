#include "ndmp/job/held_run_files.h"

#include <ace/Log_Msg.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "ndmp/job/executor_steps.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/sha1_text.h"

namespace ndmp {

namespace {

const char* const NOTE_SUFFIX = ".json";
const char* const SUMMARY_SUFFIX = ".sum";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names in `folder`, but "." and ".."; false, with `why`, when the
// folder exists and cannot be read (one that does not exist holds none).
bool list_folder(const std::string& folder, std::vector<std::string>& names, std::string& why) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return true;
    why = "cannot read folder " + folder + ": " + strerror(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Whether `path` exists, into `present`. Only ENOENT tells it does not: a
// folder that cannot be searched may hold it. False, with `why`, when it
// cannot be told.
bool file_exists(const std::string& path, bool& present, std::string& why) {
  present = ::access(path.c_str(), F_OK) == 0;
  if (present || errno == ENOENT) return true;
  why = "cannot tell whether " + path + " exists: " + strerror(errno);
  return false;
}

// The names in the job data folder of `folder_conf`, into `folder`: none
// when the product root names no such folder.
bool list_job_data(const char* folder_conf, std::string& folder, std::vector<std::string>& names, std::string& why) {
  folder = Path_Conf(folder_conf, nullptr, false, nullptr, FOLDER_MODE).str();
  return folder.empty() || list_folder(folder, names, why);
}

// What the record or note at run.path tells: readable when it is an object
// naming a resource and a number. False when it is readable and of another
// resource.
bool read_record(const std::string& resource, Held_Run& run) {
  json_spirit::Value record;
  std::string error;
  if (!json_spirit::load_json(run.path.c_str(), record, 0, &error) || record.type() != json_spirit::obj_type) {
    ACE_ERROR((LM_ERROR, "Cannot read %C (%C): it counts as a backup of unknown level\n", run.path.c_str(),
               error.empty() ? "not an object" : error.c_str()));
    return true;
  }
  const json_spirit::Object& set = record.get_obj();
  const std::string* id = json_spirit::object_get_str(set, "minor_resource_id");
  int64_t seq = 0;
  if (!id || !json_spirit::object_get(set, "seq", seq) || seq <= 0) {
    ACE_ERROR((LM_ERROR, "%C names no resource or number: it counts as a backup of unknown level\n",
               run.path.c_str()));
    return true;
  }
  run.resource = *id;
  run.readable = true;
  run.seq = seq;
  int64_t level = -1;
  if (json_spirit::object_get(set, "level", level) && level >= 0 && level <= 9) run.level = static_cast<int>(level);
  if (const std::string* uuid = json_spirit::object_get_str(set, "uuid")) run.uuid = *uuid;
  if (const std::string* uri = json_spirit::object_get_str(set, "uri")) run.uri = *uri;
  run.images.clear();
  if (const json_spirit::Array* vols = json_spirit::object_get_array(set, "vols"))
    for (const json_spirit::Value& vol : *vols) {
      const std::string* bak =
          vol.type() == json_spirit::obj_type ? json_spirit::object_get_str(vol.get_obj(), "bak") : nullptr;
      if (bak) run.images.push_back(*bak);
    }
  if (!json_spirit::object_get(set, "dated_before", run.dated_before) || run.dated_before < 0) run.dated_before = -1;
  return *id == resource;
}

// Each run's KEPT_RECORD; an unreadable one is the volume's when the
// summaries beside it are of the volume's images, and of an unknown volume
// when there are none.
bool read_kept_records(const std::string& resource, const std::string& volume_digest, std::vector<Held_Run>& runs,
                       std::string& why) {
  std::string folder;
  std::vector<std::string> names;
  if (!list_job_data(KEPT_FOLDER, folder, names, why)) return false;
  for (const std::string& name : names) {
    Held_Run run;
    run.kind = Held_Run::KEPT_RECORD;
    const std::string run_folder = folder + "/" + name;
    run.path = run_folder + "/" + KEPT_RECORD;
    bool present = false;
    if (!file_exists(run.path, present, why)) return false;
    if (!present) continue;  // not a record
    std::vector<std::string> beside;
    if (!list_folder(run_folder, beside, why)) return false;
    bool others = false;
    for (const std::string& file : beside) {
      Numbered_Name summary;
      if (!ends_with(file, SUMMARY_SUFFIX) || !split_numbered_name(file, summary)) continue;
      if (summary.digest != volume_digest) {
        others = true;
        continue;
      }
      run.seq = std::max(run.seq, summary.seq);
      run.images.push_back(file.substr(0, file.size() - strlen(SUMMARY_SUFFIX)));
    }
    if (!read_record(resource, run)) continue;
    if (!run.readable && others && run.images.empty()) continue;  // another volume's
    runs.push_back(std::move(run));
  }
  return true;
}

// The resource digest a note's name holds after its number; empty when it
// holds none (an earlier release's name).
std::string named_resource(const std::string& rest) {
  const size_t digest_size = 2 * SHA1_DIGEST_BYTES;
  if (rest.size() <= digest_size + 1 || rest[digest_size] != '.') return std::string();
  for (size_t i = 0; i < digest_size; ++i)
    if (!isxdigit(static_cast<unsigned char>(rest[i])) || isupper(static_cast<unsigned char>(rest[i])))
      return std::string();
  return rest.substr(0, digest_size);
}

// The notes of the filer volume, of this resource or another record; one
// of an earlier release's names is the volume's when it says so, and of an
// unknown volume when it cannot be read. Temporary files of a note being
// written are no notes.
bool read_notes(const std::string& resource, const std::string& volume_digest, const std::string& filer_digest,
                std::vector<Held_Run>& runs, std::string& why) {
  std::string folder;
  std::vector<std::string> names;
  if (!list_job_data(DATED_FOLDER, folder, names, why)) return false;
  const std::string resource_digest = sha1_text(resource);
  for (const std::string& name : names) {
    if (name[0] == '.' || !ends_with(name, NOTE_SUFFIX)) continue;
    Held_Run run;
    run.kind = Held_Run::NOTE;
    run.path = folder + "/" + name;
    Numbered_Name numbered;
    if (split_numbered_name(name, numbered)) {
      if (numbered.digest == filer_digest) {
        run.seq = numbered.seq;
        const std::string owner = named_resource(numbered.rest);
        const bool own = read_record(resource, run);
        run.other_record = !own || (!run.readable && !owner.empty() && owner != resource_digest);
        runs.push_back(std::move(run));
        continue;
      }
      if (numbered.digest != volume_digest) continue;
      run.seq = numbered.seq;
    }
    if (read_record(resource, run)) runs.push_back(std::move(run));
  }
  return true;
}

}  // namespace

bool split_numbered_name(const std::string& name, Numbered_Name& out) {
  const size_t digest_size = 2 * SHA1_DIGEST_BYTES;
  if (name.size() <= digest_size + 1 || name[digest_size] != '.') return false;
  for (size_t i = 0; i < digest_size; ++i)
    if (!isxdigit(static_cast<unsigned char>(name[i])) || isupper(static_cast<unsigned char>(name[i]))) return false;
  const size_t digits = digest_size + 1;
  const size_t end = name.find('.', digits);
  if (end == std::string::npos || end == digits || end - digits > 18) return false;
  int64_t seq = 0;
  for (size_t i = digits; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    seq = seq * 10 + (name[i] - '0');
  }
  if (seq == 0) return false;
  out.digest = name.substr(0, digest_size);
  out.seq = seq;
  out.rest = name.substr(end + 1);
  return true;
}

bool read_held_runs(const std::string& resource, const std::string& volume_digest, const std::string& filer_digest,
                    std::vector<Held_Run>& runs, std::string& why) {
  runs.clear();
  return read_kept_records(resource, volume_digest, runs, why) &&
         read_notes(resource, volume_digest, filer_digest, runs, why);
}

void drop_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    if (::unlink(note.c_str()) == 0 || errno == ENOENT) {
      ACE_DEBUG((LM_INFO, "Note %C is done with: a set recorded after it dated its level anew\n", note.c_str()));
      continue;
    }
    // It is read again by the next run, and counts as it does now.
    ACE_ERROR((LM_ERROR, "Note %C stayed: a set recorded after it dated its level anew, but it cannot be removed: %C\n",
               note.c_str(), strerror(errno)));
  }
}

std::string note_dated_run(const std::string& run, const std::string& resource, const std::string& filer_digest,
                           int64_t seq, int level, const std::string& uri, const json_spirit::Array& vols,
                           int64_t dated_before) {
  if (!brt::is_single_component(run)) return std::string();
  const std::string name =
      filer_digest + "." + std::to_string(seq) + "." + sha1_text(resource) + "." + run + NOTE_SUFFIX;
  const Path_Conf path(DATED_FOLDER, nullptr, true, name, FOLDER_MODE);
  if (!path.valid()) return std::string();
  // The keys a kept record has, so that both read alike.
  json_spirit::Object note;
  note["minor_resource_id"] = resource;
  note["seq"] = seq;
  note["level"] = level;
  note["uuid"] = run;
  note["uri"] = uri;
  note["vols"] = vols;
  note["dated_before"] = dated_before;
  if (!json_spirit::dump_json(path.str().c_str(), json_spirit::Value(note), 0, false, DESCRIPTION_MODE))
    return std::string();
  return path.str();
}

}  // namespace ndmp
