// The files that tell of runs of a volume the catalog does not hold: kept
// records (a run whose commit failed for good) and notes (a run whose
// filer backup may have been dated). Read for the level choice of later
// runs of the volume, written by the runs themselves.
#ifndef NDMP_JOB_HELD_RUN_FILES_H
#define NDMP_JOB_HELD_RUN_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "ndmp/job/unrecorded_runs.h"
#include "platform/json_value/json_spirit_value.h"

namespace ndmp {

const char* const KEPT_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/jobdata/kept";
// The record the commit would have sent, in a run's folder of KEPT_FOLDER;
// beside it the summaries of its images, named by the images.
const char* const KEPT_RECORD = "backup_set.json";

// Notes of runs whose filer backup may have been dated, one file per run,
// "<filer volume digest>.<seq>.<resource digest>.<run>.json": the number
// and level they took, the images they named and how many runs of the
// filer volume were dated before. Written before the filer's backup starts,
// so that a run killed at any point leaves one; named by the filer volume,
// number and resource so that one which cannot be read still tells whose
// it is. Earlier releases named them "<volume digest>.<seq>.<run>.json",
// by the digest of the path alone, and before that "<run>.json".
const char* const DATED_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/jobdata/dated";

// The kept records and the notes of the resource `resource`, whose volume
// has the digest `volume_digest` (as its images are named) and is the
// filer volume of digest `filer_digest`; and the notes of other records of
// that filer volume, as runs of another record. One that exists but cannot
// be read counts when its name, or the names of the summaries beside a
// kept record, tell it is the volume's, and when nothing tells whose it is.
// False, with `why`, when a folder of them exists but cannot be read, or
// when whether a record exists cannot be told (only ENOENT tells a file is
// absent).
bool read_held_runs(const std::string& resource, const std::string& volume_digest, const std::string& filer_digest,
                    std::vector<Held_Run>& runs, std::string& why);

// Removes the notes `notes` that a later set dated anew, saying in the log
// of each whether it went or stayed, and why.
void drop_notes(const std::vector<std::string>& notes);

// Notes that the run `run` of `resource`, of the filer volume of digest
// `filer_digest`, numbered `seq` at `level`, with the images `vols` (as a
// set names them) in the pool folder `uri`, is about to start the filer's
// backup, after `dated_before` runs of the filer volume were dated (-1:
// not known). The note's path; empty when it cannot be written.
std::string note_dated_run(const std::string& run, const std::string& resource, const std::string& filer_digest,
                           int64_t seq, int level, const std::string& uri, const json_spirit::Array& vols,
                           int64_t dated_before);

// A name "<volume digest>.<seq>.<rest>", as images, their summaries and
// notes have: false for any other.
struct Numbered_Name {
  std::string digest;
  int64_t seq = 0;
  std::string rest;
};
bool split_numbered_name(const std::string& name, Numbered_Name& out);

}  // namespace ndmp

#endif
