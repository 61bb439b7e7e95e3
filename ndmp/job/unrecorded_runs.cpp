#include "ndmp/job/unrecorded_runs.h"

#include <algorithm>

namespace ndmp {

namespace {

// The level a run may have dated: an unknown one may be a full.
int dated_level(int level) { return level < 0 ? 0 : level; }

std::string what_of(const Held_Run& run) {
  if (run.other_record) {
    if (!run.readable)
      return (run.kind == Held_Run::DATED ? "a backup the unreadable dump dates " : "a backup the unreadable note ") +
             run.path + " tell of on the same filer volume";
    return "the backup of resource " + run.resource + " in run " + run.uuid + " (number " +
           std::to_string(run.seq) + ") on the same filer volume, told by " +
           (run.kind == Held_Run::DATED ? "its dump dates " : "note ") + run.path;
  }
  if (run.kind == Held_Run::NOTE)
    return (run.readable ? "the failed backup of note " : "the backup of unreadable note ") + run.path;
  return (run.readable ? "the backup of kept record " : "the backup of unreadable kept record ") + run.path;
}

class Bound {
 public:
  void add(int level, bool after_last, const std::string& what) {
    const int dated = dated_level(level);
    if (bound_ >= 0 && dated >= bound_) return;
    bound_ = dated;
    why_ = what + (level < 0 ? ", whose level is not known," : ", at level " + std::to_string(level) + ",") +
           (after_last ? " was made after the newest recorded set"
                       : " has no recorded set at its level or below after it");
  }
  int bound() const { return bound_; }
  const std::string& why() const { return why_; }

 private:
  int bound_ = -1;
  std::string why_;
};

// Whether the kept record or the note `run` still bounds the level.
bool still_counts(const Held_Run& run, const Last_Set& last) {
  // Another record's run is not this record's to drop; it counts unless it
  // is known to be older than the last set.
  if (run.other_record)
    return !run.readable || last.dated_serial == 0 || run.dated_before < 0 || run.dated_before >= last.dated_serial;
  // A record of the last set itself speaks for that set.
  if (run.readable && !run.uuid.empty() && run.uuid == last.uuid) return false;
  // A run whose number is not known may be the newest.
  if (run.seq == 0 || run.seq >= last.seq) return true;
  if (run.kind == Held_Run::KEPT_RECORD) return false;
  return last.level > dated_level(run.level);
}

}  // namespace

Level_Survey survey_level(const std::vector<Pool_Image>& images, const std::vector<Held_Run>& runs,
                          const Last_Set& last) {
  Level_Survey survey;
  Bound bound;
  for (const Held_Run& run : runs) {
    if (!run.other_record) survey.highest_seq = std::max(survey.highest_seq, run.seq);
    if (still_counts(run, last))
      bound.add(run.level, run.other_record || run.seq == 0 || run.seq >= last.seq, what_of(run));
    else if (run.kind == Held_Run::NOTE && !run.other_record)
      survey.notes_to_drop.push_back(run.path);
  }
  for (const Pool_Image& image : images) {
    survey.highest_seq = std::max(survey.highest_seq, image.seq);
    if (image.seq < last.seq || (image.seq == last.seq && image.folder == last.uri)) continue;
    // An image a record or note tells of counts as that run does.
    const bool told = std::any_of(runs.begin(), runs.end(), [&image](const Held_Run& run) {
      return !run.other_record && (run.uri.empty() || run.uri == image.folder) &&
             std::find(run.images.begin(), run.images.end(), image.name) != run.images.end();
    });
    if (!told) bound.add(-1, image.seq >= last.seq, "the backup of image " + image.folder + "/" + image.name);
  }
  survey.level_bound = bound.bound();
  survey.why = bound.why();
  return survey;
}

}  // namespace ndmp
