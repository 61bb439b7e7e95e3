// The dump dates of a filer volume as this host's runs saw the filer set
// them: for each level, the latest run it dated, whichever record of the
// volume ran it, numbered in the order they were dated. The catalog holds
// the sets of one record; these tell a run of one record what the runs of
// another record of the same filer volume made the filer base its next
// backup on. Read and written under the filer volume's lock.
#ifndef NDMP_JOB_FILER_DUMP_DATES_H
#define NDMP_JOB_FILER_DUMP_DATES_H

#include <cstdint>
#include <string>
#include <vector>

#include "ndmp/job/unrecorded_runs.h"

namespace ndmp {

struct Dated_Run {
  int level = 0;
  std::string resource;
  std::string run;
  int64_t seq = 0;
  int64_t serial = 0;  // its place among the runs dated, from 1
};

struct Dump_Dates {
  enum State { ABSENT, READ, UNREADABLE };
  State state = ABSENT;
  std::string path;             // of their file
  int64_t serial = 0;           // runs dated so far
  std::vector<Dated_Run> runs;  // the latest of each level
};

// The dump dates of the filer volume whose digest is `filer_digest`; a
// file that exists but cannot be read is UNREADABLE.
Dump_Dates read_dump_dates(const std::string& filer_digest);

// `dates` after the filer dated `level` for the run `run` of `resource`,
// numbered `seq`: a dump date replaces the one of its level.
void enter_dated_run(Dump_Dates& dates, int level, const std::string& resource, const std::string& run,
                     int64_t seq);

// Writes `dates` as the dump dates of the filer volume `filer_digest`;
// false when they cannot be written.
bool write_dump_dates(const std::string& filer_digest, const Dump_Dates& dates);

// The runs of records other than `resource` that `dates` tell of, for the
// level survey, and where the set `last_uuid` stands among the runs dated
// (0 when they do not tell). Dates that cannot be read tell of a run of
// unknown level.
void dated_runs_of_others(const Dump_Dates& dates, const std::string& resource, const std::string& last_uuid,
                          std::vector<Held_Run>& runs, int64_t& last_serial);

}  // namespace ndmp

#endif
