// Backups of a volume that the filer made but the catalog does not hold: a
// run whose commit failed for good (its kept record), a run that never
// came to its commit (an image it left in the pool), and a run that failed
// after it started the filer's backup (a note of its own). A dump filer dates
// every level it served with UPDATE=y, recorded or not, and bases the next
// backup of a level on the latest date of a lower one: a level above such
// a run would hold only the changes after it, and no restore of the
// catalog's chain would hold what it alone held.
#ifndef NDMP_JOB_UNRECORDED_RUNS_H
#define NDMP_JOB_UNRECORDED_RUNS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_value/json_spirit_value.h"

namespace ndmp {

const char* const KEPT_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/jobdata/kept";
// The record the commit would have sent, in a run's folder of KEPT_FOLDER.
const char* const KEPT_RECORD = "backup_set.json";

// Notes of runs whose filer backup may have been dated, one file per run:
// the number and level they took and the images they named. Written before
// the filer's backup starts, so that a run killed at any point leaves one.
const char* const DATED_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/jobdata/dated";

// A kept record or a note of the resource, as far as the level choice
// needs it.
struct Kept_Run {
  int64_t seq = 0;
  int level = -1;  // -1: the record tells none
  std::string uuid;
  std::string uri;                  // the folder of its images in the pool
  std::vector<std::string> images;  // their names
  std::string path;                 // of the record file
  bool note = false;                // a note, not a kept record
};

// The kept records and the notes of `resource` on this host; unreadable
// ones are passed over (they record nothing either).
std::vector<Kept_Run> read_kept_runs(const std::string& resource);

// Notes that the run `run` of `resource`, numbered `seq` at `level`, with
// the images `vols` (as a set names them) in the pool folder `uri`, is
// about to start the filer's backup. The note's path; empty when it cannot
// be written.
std::string note_dated_run(const std::string& run, const std::string& resource, int64_t seq, int level,
                           const std::string& uri, const json_spirit::Array& vols);

struct Unrecorded_Run {
  int64_t seq = 0;
  int level = -1;    // -1: not known
  std::string what;  // for the run's log: where it was found
};

// The highest level a backup may take after `runs`, all made after the
// newest set it builds on: the lowest level among them, 0 when one of them
// has no known level (only a full backup holds everything then); -1 when
// there are none. `why` names the run that sets the bound.
int level_bound(const std::vector<Unrecorded_Run>& runs, std::string& why);

}  // namespace ndmp

#endif
