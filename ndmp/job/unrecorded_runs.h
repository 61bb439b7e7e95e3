// Backups of a volume that the filer made but the catalog does not hold: a
// run whose commit failed for good (its kept record), a run that never
// came to its commit (an image it left in the pool), and a run that failed
// after it started the filer's backup (a note of its own). A dump filer dates
// every level it served with UPDATE=y, recorded or not, and bases the next
// backup of a level on the latest date of a lower one: a level above such
// a run would hold only the changes after it, and no restore of the
// catalog's chain would hold what it alone held.
//
// What is decided here from what was read; the files are read and written
// in held_run_files.
#ifndef NDMP_JOB_UNRECORDED_RUNS_H
#define NDMP_JOB_UNRECORDED_RUNS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ndmp {

// A run of the volume that a kept record, a note or the filer volume's dump
// dates tell of. A file that exists but cannot be read still tells what its
// name does.
struct Held_Run {
  enum Kind { KEPT_RECORD, NOTE, DATED };
  Kind kind = NOTE;
  std::string path;  // of its file
  bool readable = false;
  int64_t seq = 0;   // 0: not known
  int level = -1;    // -1: not known
  std::string uuid;  // the run's
  std::string uri;   // the folder of its images in the pool
  std::vector<std::string> images;  // their names
  // A run of another record of the same filer volume: its numbers are not
  // this record's, and where it stands is told by how many runs of the
  // filer volume were dated before it (-1: not known).
  bool other_record = false;
  std::string resource;  // of its record, as its file says
  int64_t dated_before = -1;
};

// An image of the volume in the pool, and the number its name holds.
struct Pool_Image {
  std::string folder;
  std::string name;
  int64_t seq = 0;
};

// The newest set of the volume the catalog holds; seq 0 when none.
struct Last_Set {
  int64_t seq = 0;
  int level = 0;
  std::string uuid;
  std::string uri;
  // Its place among the runs of the filer volume dated, from 1; 0 when
  // not known.
  int64_t dated_serial = 0;
};

struct Level_Survey {
  // The highest number an image, a kept record or a note holds.
  int64_t highest_seq = 0;
  // The highest level the next backup may take, -1 when nothing bounds it,
  // and the run that bounds it, named by its file for the run's log.
  int level_bound = -1;
  std::string why;
  // Notes whose level a set recorded after them dated anew.
  std::vector<std::string> notes_to_drop;
};

// The bound a backup after `last` takes from the runs the catalog does not
// hold. A kept record counts while no set after it is recorded; a note
// until a set after it is recorded at no higher level than its own (a full
// one when its level is not known); an image no record tells of, with an
// unknown level, while no set after it is recorded; a run of another record
// of the filer volume while it is not known to be older than the last set.
// A run of unknown level bounds the next backup to a full one.
Level_Survey survey_level(const std::vector<Pool_Image>& images, const std::vector<Held_Run>& runs,
                          const Last_Set& last);

}  // namespace ndmp

#endif
