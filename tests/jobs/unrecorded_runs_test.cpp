// The level a backup may take after runs the catalog does not hold, and
// which notes are done with: from the images, kept records and notes found
// and the newest recorded set.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ndmp/job/unrecorded_runs.h"
#include "support/row_name.h"

namespace {

using ndmp::Held_Run;
using ndmp::Last_Set;
using ndmp::Pool_Image;

// Builds a readable note in chain "chain" whose uuid is "run-" plus its path, so a last_set given
// uuid "run-/d/n3" names the very run that note(3, 2, "/d/n3") stands for.
Held_Run note(int64_t seq, int level, const std::string& path, const std::vector<std::string>& images = {}) {
  Held_Run run;
  run.kind = Held_Run::NOTE;
  run.path = path;
  run.readable = true;
  run.seq = seq;
  run.level = level;
  run.uuid = "run-" + path;
  run.uri = "chain";
  run.images = images;
  return run;
}

// A note that cannot be read: its name told its number, or nothing (0).
Held_Run unreadable_note(int64_t seq, const std::string& path) {
  // Only kind, path and seq are set: unlike note(), readable is never set and no level, uuid,
  // chain or images are given, and the cases expect such a note to force a full unless a later
  // full lets it go.
  Held_Run run;
  run.kind = Held_Run::NOTE;
  run.path = path;
  run.seq = seq;
  return run;
}

// A readable note retyped as a kept record; its default uuid "kept-run" differs from last_set's
// default "last", so the record counts as another run unless "last" is passed, as in the case of
// the last set itself.
Held_Run kept(int64_t seq, int level, const std::string& path, const std::string& uuid = "kept-run") {
  Held_Run run = note(seq, level, path);
  run.kind = Held_Run::KEPT_RECORD;
  run.uuid = uuid;
  return run;
}

// An unreadable note retyped as a kept record; seq 0 gives it no known number.
Held_Run unreadable_kept(int64_t seq, const std::string& path) {
  Held_Run run = unreadable_note(seq, path);
  run.kind = Held_Run::KEPT_RECORD;
  return run;
}

// The newest recorded set; the cases use seq 0 with an empty uuid for no set yet, and a
// dated_serial of 0 for a last set whose place among the filer's dated runs is not known.
Last_Set last_set(int64_t seq, int level, const std::string& uuid = "last", int64_t dated_serial = 0) {
  Last_Set last;
  last.seq = seq;
  last.level = level;
  last.uuid = uuid;
  last.uri = "chain";
  last.dated_serial = dated_serial;
  return last;
}

// A run of record "m2" of the same filer volume, after `dated_before` runs
// of it were dated (-1: not known); its number is m2's own.
Held_Run other(Held_Run::Kind kind, int level, int64_t dated_before) {
  // Number 9 and image x.9.bak are m2's, not this chain's: the cases expect highest_seq to stay 0
  // for such runs and reach 9 only when an image x.9.bak is among the pool images.
  Held_Run run = note(9, level, "/d/m2-run", {"x.9.bak"});
  run.kind = kind;
  run.uuid = "m2-run";
  run.other_record = true;
  run.resource = "m2";
  run.dated_before = dated_before;
  return run;
}

// Dump dates of another record that cannot be read, with no number; the cases expect them to force
// a full.
Held_Run unreadable_dates() {
  Held_Run run = unreadable_note(0, "/d/f.dates");
  run.kind = Held_Run::DATED;
  run.other_record = true;
  return run;
}

// highest and bound are the expected highest_seq and level_bound, where bound -1 means no bound
// and 0 a full; dropped lists the paths of notes done with.
struct Survey_Case {
  const char* name;
  std::vector<Pool_Image> images;
  std::vector<Held_Run> runs;
  Last_Set last;
  int64_t highest;
  int bound;
  std::string why_has;  // a part of the reason; empty when unbound
  std::vector<std::string> dropped;
};

// Makes gtest print a failing row by its name.
void PrintTo(const Survey_Case& c, std::ostream* os) { *os << c.name; }

class Survey_Level : public ::testing::TestWithParam<Survey_Case> {};

// The reason is checked by substring, so each row pins only the words naming the run that decided
// the bound.
TEST_P(Survey_Level, BoundReasonAndNotesDoneWith) {
  const Survey_Case& c = GetParam();
  const ndmp::Level_Survey s = ndmp::survey_level(c.images, c.runs, c.last);
  EXPECT_EQ(s.highest_seq, c.highest);
  EXPECT_EQ(s.level_bound, c.bound);
  if (c.why_has.empty())
    EXPECT_EQ(s.why, "");
  else
    EXPECT_NE(s.why.find(c.why_has), std::string::npos) << s.why;
  EXPECT_EQ(s.notes_to_drop, c.dropped);
}

// Example, "the lowest level bounds": note 5 at level 3, kept record 6 at level 1 and image 7 of
// unknown level give bound 0 named by the image and highest 7; without the image, the kept
// record's level 1 wins and highest is 6. A note stays while no recorded set at its level or below
// follows it: note(4, 1) goes under last_set(5, 1) but bounds under last_set(5, 3).
const Survey_Case CASES[] = {
    {"nothing left: no bound", {}, {}, last_set(3, 2), 0, -1, "", {}},
    {"the last set's own image bounds nothing", {{"chain", "x.3.bak", 3}}, {}, last_set(3, 2), 3, -1, "", {}},
    {"an older image bounds nothing", {{"chain", "x.2.bak", 2}}, {}, last_set(3, 2), 2, -1, "", {}},
    {"an image after the last set, of no record: a full",
     {{"chain", "x.4.bak", 4}}, {}, last_set(3, 2), 4, 0, "image chain/x.4.bak, whose level is not known", {}},
    {"an image of the last set's number in another chain: a full",
     {{"other", "x.3.bak", 3}}, {}, last_set(3, 2), 3, 0, "image other/x.3.bak", {}},
    {"an image a note tells of counts at the note's level",
     {{"chain", "x.4.bak", 4}}, {note(4, 1, "/d/n4", {"x.4.bak"})}, last_set(3, 2), 4, 1, "note /d/n4, at level 1", {}},
    {"a kept record after the last set", {}, {kept(4, 3, "/k/r4")}, last_set(3, 2), 4, 3,
     "kept record /k/r4, at level 3, was made after the newest recorded set", {}},
    {"a kept record of the last set's number from another run", {}, {kept(3, 2, "/k/r3")}, last_set(3, 2), 3, 2,
     "kept record /k/r3", {}},
    {"a kept record of the last set itself", {}, {kept(3, 2, "/k/r3", "last")}, last_set(3, 2), 3, -1, "", {}},
    {"an older kept record bounds nothing and stays", {}, {kept(2, 1, "/k/r2")}, last_set(3, 2), 2, -1, "", {}},
    {"a kept record of unknown level: a full", {}, {kept(4, -1, "/k/r4")}, last_set(3, 2), 4, 0,
     "whose level is not known", {}},
    {"an unreadable kept record of the volume's number after the last set: a full", {},
     {unreadable_kept(4, "/k/bad/backup_set.json")}, last_set(3, 2), 4, 0,
     "unreadable kept record /k/bad/backup_set.json", {}},
    {"an unreadable kept record of no known number: a full", {}, {unreadable_kept(0, "/k/bad")}, last_set(9, 0), 0,
     0, "unreadable kept record /k/bad", {}},
    {"a note after the last set", {}, {note(4, 1, "/d/n4")}, last_set(3, 2), 4, 1, "failed backup of note /d/n4", {}},
    {"a note with a set after it at its level goes", {}, {note(4, 1, "/d/n4")}, last_set(5, 1), 4, -1, "", {"/d/n4"}},
    {"a note with a full after it goes", {}, {note(4, 2, "/d/n4")}, last_set(5, 0), 4, -1, "", {"/d/n4"}},
    {"a note with only a higher level after it stays and bounds", {}, {note(4, 1, "/d/n4")}, last_set(5, 3), 4, 1,
     "note /d/n4, at level 1, has no recorded set at its level or below after it", {}},
    {"a note of the last set itself goes", {}, {note(3, 2, "/d/n3")}, last_set(3, 2, "run-/d/n3"), 3, -1, "",
     {"/d/n3"}},
    {"an unreadable note after the last set: a full, named", {}, {unreadable_note(4, "/d/x.4.r.json")},
     last_set(3, 2), 4, 0, "unreadable note /d/x.4.r.json, whose level is not known, was made after", {}},
    {"an unreadable note with an incremental after it stays: a full", {}, {unreadable_note(4, "/d/x.4.r.json")},
     last_set(5, 1), 4, 0, "unreadable note /d/x.4.r.json", {}},
    {"an unreadable note with a full after it goes", {}, {unreadable_note(4, "/d/x.4.r.json")}, last_set(5, 0), 4,
     -1, "", {"/d/x.4.r.json"}},
    {"an unreadable note whose name tells no number stays, even after a full", {},
     {unreadable_note(0, "/d/r.json")}, last_set(5, 0), 0, 0, "unreadable note /d/r.json", {}},
    {"the lowest level bounds", {{"chain", "x.7.bak", 7}}, {note(5, 3, "/d/n5"), kept(6, 1, "/k/r6")},
     last_set(4, 2), 7, 0, "image chain/x.7.bak", {}},
    {"the lowest level bounds, without the image", {}, {note(5, 3, "/d/n5"), kept(6, 1, "/k/r6")}, last_set(4, 2), 6,
     1, "kept record /k/r6", {}},
    {"no set yet: every note counts", {}, {note(1, 0, "/d/n1")}, last_set(0, 0, ""), 1, 0, "note /d/n1", {}},
    {"another record's dated full after the last set: a full, named; its number is not ours",
     {{"chain", "x.9.bak", 9}}, {other(Held_Run::DATED, 0, 3)}, last_set(3, 1, "last", 3), 9, 0,
     "resource m2 in run m2-run (number 9) on the same filer volume, told by its dump dates /d/m2-run, at level 0, "
     "was made after the newest recorded set", {}},
    {"another record's note after the last set bounds at its level and stays", {},
     {other(Held_Run::NOTE, 1, 4)}, last_set(3, 2, "last", 3), 0, 1, "told by note /d/m2-run, at level 1", {}},
    {"another record's run dated before the last set bounds nothing and stays", {},
     {other(Held_Run::NOTE, 0, 2)}, last_set(3, 2, "last", 3), 0, -1, "", {}},
    {"another record's run when the last set's place is not known: it bounds", {},
     {other(Held_Run::DATED, 0, 2)}, last_set(3, 2), 0, 0, "resource m2", {}},
    {"another record's note of no known place bounds", {}, {other(Held_Run::NOTE, 1, -1)},
     last_set(3, 2, "last", 3), 0, 1, "resource m2", {}},
    {"another record's unreadable note: a full, and it stays", {},
     {[] { Held_Run r = unreadable_note(2, "/d/m2.json"); r.other_record = true; return r; }()},
     last_set(5, 0, "last", 9), 0, 0, "unreadable note /d/m2.json tell of on the same filer volume", {}},
    {"unreadable dump dates: a full", {}, {unreadable_dates()}, last_set(3, 2, "last", 3), 0, 0,
     "unreadable dump dates /d/f.dates", {}},
};

// Each row runs as its own test instance, named through Row_Test_Name.
INSTANTIATE_TEST_SUITE_P(Cases, Survey_Level, ::testing::ValuesIn(CASES), test::Row_Test_Name());

}  // namespace
