/*
 * Keeps, per filer, a JSON file of the latest run dated at each backup level, under a file-wide
 * serial that rises once per entry. read_dump_dates loads it as ABSENT, UNREADABLE or READ.
 * enter_dated_run replaces a level's entry and write_dump_dates saves the whole set, while
 * dated_runs_of_others turns other resources' entries into held runs for the caller.
 */
#include "ndmp/job/filer_dump_dates.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include "brt/path_conf.h"
#include "ndmp/job/executor_steps.h"
#include "ndmp/job/held_run_files.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"

namespace ndmp {

namespace {

const char* const DATES_SUFFIX = ".dates";
const int MAX_LEVEL = 9;

// The folder is made only when writing; callers treat an empty path as a failure.
std::string dates_path(const std::string& filer_digest, bool make_folder) {
  return Path_Conf(DATED_FOLDER, nullptr, make_folder, filer_digest + DATES_SUFFIX, FOLDER_MODE).str();
}

// Every field is required, the level must be 0 to 9 and the serial positive; the level is read as
// 64-bit and narrowed only after its range check.
bool read_run(const json_spirit::Value& value, Dated_Run& run) {
  if (value.type() != json_spirit::obj_type) return false;
  const json_spirit::Object& object = value.get_obj();
  int64_t level = -1;
  const std::string* resource = json_spirit::object_get_str(object, "minor_resource_id");
  const std::string* uuid = json_spirit::object_get_str(object, "uuid");
  if (!resource || !uuid || !json_spirit::object_get(object, "level", level) || level < 0 || level > MAX_LEVEL ||
      !json_spirit::object_get(object, "seq", run.seq) || !json_spirit::object_get(object, "serial", run.serial) ||
      run.serial <= 0)
    return false;
  run.level = static_cast<int>(level);
  run.resource = *resource;
  run.run = *uuid;
  return true;
}

}  // namespace

Dump_Dates read_dump_dates(const std::string& filer_digest) {
  Dump_Dates dates;
  dates.path = dates_path(filer_digest, false);
  struct stat st;
  // Only a missing file, or no path, leaves the default state; any other stat error goes on and
  // ends as unreadable, not absent.
  if (dates.path.empty() || (::stat(dates.path.c_str(), &st) != 0 && errno == ENOENT)) return dates;
  dates.state = Dump_Dates::UNREADABLE;
  json_spirit::Value value;
  if (!json_spirit::load_json(dates.path.c_str(), value) || value.type() != json_spirit::obj_type) return dates;
  const json_spirit::Object& object = value.get_obj();
  const json_spirit::Array* runs = json_spirit::object_get_array(object, "levels");
  if (!runs || !json_spirit::object_get(object, "serial", dates.serial) || dates.serial < 0) return dates;
  for (const json_spirit::Value& entry : *runs) {
    Dated_Run run;
    // One bad entry, or one whose serial exceeds the file's, makes the whole file UNREADABLE; runs
    // read before it stay in `runs`.
    if (!read_run(entry, run) || run.serial > dates.serial) return dates;
    dates.runs.push_back(run);
  }
  dates.state = Dump_Dates::READ;
  return dates;
}

void enter_dated_run(Dump_Dates& dates, int level, const std::string& resource, const std::string& run,
                     int64_t seq) {
  // Dates that could not be read start anew: what they held counted as the
  // worst for the run that reads them now.
  if (dates.state != Dump_Dates::READ) {
    dates.runs.clear();
    dates.serial = 0;
  }
  dates.state = Dump_Dates::READ;
  // Keeps one entry per level. With serial 4 and level 1 held at serial 4, entering level 1 again
  // drops that entry and appends a new one at serial 5, which also becomes the file's serial.
  dates.runs.erase(std::remove_if(dates.runs.begin(), dates.runs.end(),
                                  [level](const Dated_Run& r) { return r.level == level; }),
                   dates.runs.end());
  Dated_Run entered;
  entered.level = level;
  entered.resource = resource;
  entered.run = run;
  entered.seq = seq;
  entered.serial = ++dates.serial;
  dates.runs.push_back(entered);
}

bool write_dump_dates(const std::string& filer_digest, const Dump_Dates& dates) {
  // Makes the folder when missing; the file is rewritten whole from `dates`.
  const std::string path = dates_path(filer_digest, true);
  if (path.empty()) return false;
  json_spirit::Array levels;
  for (const Dated_Run& run : dates.runs) {
    json_spirit::Object entry;
    entry["level"] = run.level;
    entry["minor_resource_id"] = run.resource;
    entry["uuid"] = run.run;
    entry["seq"] = run.seq;
    entry["serial"] = run.serial;
    levels.push_back(entry);
  }
  json_spirit::Object object;
  object["serial"] = dates.serial;
  object["levels"] = levels;
  return json_spirit::dump_json(path.c_str(), json_spirit::Value(object), 0, false, DESCRIPTION_MODE);
}

void dated_runs_of_others(const Dump_Dates& dates, const std::string& resource, const std::string& last_uuid,
                          std::vector<Held_Run>& runs, int64_t& last_serial) {
  // Reset even when nothing is found; `runs` is only appended to.
  last_serial = 0;
  if (dates.state == Dump_Dates::ABSENT) return;
  // An unreadable file yields one held run with no contents and not marked readable, so the caller
  // cannot take it as empty.
  if (dates.state == Dump_Dates::UNREADABLE) {
    Held_Run run;
    run.kind = Held_Run::DATED;
    run.path = dates.path;
    run.other_record = true;
    runs.push_back(run);
    return;
  }
  for (const Dated_Run& dated : dates.runs) {
    // The resource's own entries are skipped; the one whose uuid equals `last_uuid` gives
    // last_serial.
    if (dated.resource == resource) {
      if (!last_uuid.empty() && dated.run == last_uuid) last_serial = dated.serial;
      continue;
    }
    Held_Run run;
    run.kind = Held_Run::DATED;
    run.path = dates.path;
    run.readable = true;
    run.other_record = true;
    run.resource = dated.resource;
    run.uuid = dated.run;
    run.seq = dated.seq;
    run.level = dated.level;
    // Serials start at 1 and rise by one per entry, so a run at serial 3 had 2 entries made before
    // it.
    run.dated_before = dated.serial - 1;
    runs.push_back(run);
  }
}

}  // namespace ndmp
