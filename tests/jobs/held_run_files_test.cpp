// What the notes and kept records left in the job data tell of a volume:
// a file that exists but cannot be read still counts for the volume its
// name, or the summaries beside it, name; a note being written is no note;
// a note of another record of the filer volume is that record's run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ndmp/job/filer_volume.h"
#include "ndmp/job/held_run_files.h"
#include "platform/runtime/sha1_text.h"
#include "support/log_capture.h"
#include "support/row_name.h"
#include "support/syscall_gate.h"
#include "support/temp_dir.h"

namespace {

using ndmp::Held_Run;
namespace fs = std::filesystem;

// Folders below the temporary root: DATED for notes and dump dates, KEPT for kept run folders.
const char* const DATED = "var/opt/brenvik/vellisk3/agent/jobdata/dated/";
const char* const KEPT = "var/opt/brenvik/vellisk3/agent/jobdata/kept/";
const char* const RESOURCE = "m1";

const std::string VOLUME = sha1_text("/vol/vol0");
const std::string OTHER_VOLUME = sha1_text("/vol/vol1");
const std::string FILER = ndmp::Filer_Volume{"127.0.0.1", "/vol/vol0"}.digest();

// A whole record of `resource` whose one image is of /vol/vol0, with fixed uuid and uri.
std::string record(const std::string& resource, int seq, int level) {
  return R"({"minor_resource_id": ")" + resource + R"(", "seq": )" + std::to_string(seq) +
         R"(, "level": )" + std::to_string(level) + R"(, "uuid": "r", "uri": "c", "vols": [{"vol": "/vol/vol0", "bak": "b"}]})";
}

// WHOLE is readable, with seq 4 and level 1 for RESOURCE.
const std::string WHOLE = record(RESOURCE, 4, 1);
// CUT is WHOLE's first half: a file with content that cannot be parsed.
const std::string CUT = WHOLE.substr(0, WHOLE.size() / 2);

// One run the test expects; for an unreadable file, seq comes from the name or a summary, and
// level is -1.
struct Found {
  Held_Run::Kind kind;
  std::string file;  // below the root
  bool readable;
  int64_t seq;
  int level;
  bool other_record = false;
};

// `read` is what read_held_runs must return, and `found` holds the runs in the order they must
// come.
struct Files_Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // below the root; a trailing '/' makes a folder
  bool read;
  std::vector<Found> found;
};

void PrintTo(const Files_Case& c, std::ostream* os) { *os << c.name; }

// For example, DATED + VOLUME + ".4.run-a.json" for seq 4 of run "run-a".
std::string note_name(const std::string& volume, int seq) { return DATED + volume + "." + std::to_string(seq) + ".run-a.json"; }
// A note named by the filer volume and the resource of its run.
std::string filer_note(const std::string& resource, int seq) {
  // For example, DATED + FILER + ".4." + sha1 of "m1" + ".run-a.json"; the resource digest is what
  // tells whose note it is when the content cannot be read.
  return DATED + FILER + "." + std::to_string(seq) + "." + sha1_text(resource) + ".run-a.json";
}

// An unreadable note of the volume keeps seq 4 from its name. A "run-b.json" note without a volume
// in its name is judged by content alone, so an unreadable one gets seq 0. An empty kept record
// takes seq 6 from a summary named by VOLUME beside it. A file where the notes folder belongs
// makes the whole read fail.
const Files_Case CASES[] = {
    {"none", {}, true, {}},
    {"a whole note of the volume", {{note_name(VOLUME, 4), WHOLE}}, true,
     {{Held_Run::NOTE, note_name(VOLUME, 4), true, 4, 1}}},
    {"an empty note of the volume: its number from its name", {{note_name(VOLUME, 4), ""}}, true,
     {{Held_Run::NOTE, note_name(VOLUME, 4), false, 4, -1}}},
    {"a note cut in half", {{note_name(VOLUME, 4), CUT}}, true,
     {{Held_Run::NOTE, note_name(VOLUME, 4), false, 4, -1}}},
    {"a note of garbage", {{note_name(VOLUME, 4), "\x01\x02garbage"}}, true,
     {{Held_Run::NOTE, note_name(VOLUME, 4), false, 4, -1}}},
    {"a note with no volume id", {{note_name(VOLUME, 4), R"({"seq": 4, "level": 1})"}}, true,
     {{Held_Run::NOTE, note_name(VOLUME, 4), false, 4, -1}}},
    {"another volume's notes, whole or empty", {{note_name(OTHER_VOLUME, 4), ""}, {note_name(OTHER_VOLUME, 5), WHOLE}},
     true, {}},
    {"another resource's whole note of the same volume path", {{note_name(VOLUME, 4), record("m2", 4, 1)}}, true, {}},
    {"a note being written is no note", {{note_name(VOLUME, 4) + ".Ab12Cd", CUT}}, true, {}},
    {"a hidden file of a note's name is no note", {{std::string(DATED) + "." + VOLUME + ".4.run-a.json", CUT}}, true,
     {}},
    {"an earlier release's note of the resource", {{std::string(DATED) + "run-b.json", WHOLE}}, true,
     {{Held_Run::NOTE, std::string(DATED) + "run-b.json", true, 4, 1}}},
    {"an earlier release's note of another resource", {{std::string(DATED) + "run-b.json", record("m2", 4, 1)}}, true,
     {}},
    {"an earlier release's unreadable note: whose it is is not known", {{std::string(DATED) + "run-b.json", CUT}},
     true, {{Held_Run::NOTE, std::string(DATED) + "run-b.json", false, 0, -1}}},
    {"an earlier release's note being written", {{std::string(DATED) + "run-b.json.Xy98zZ", ""}}, true, {}},
    {"a whole kept record", {{std::string(KEPT) + "r1/backup_set.json", WHOLE}}, true,
     {{Held_Run::KEPT_RECORD, std::string(KEPT) + "r1/backup_set.json", true, 4, 1}}},
    {"an empty kept record beside a summary of the volume's image",
     {{std::string(KEPT) + "r1/backup_set.json", ""}, {std::string(KEPT) + "r1/" + VOLUME + ".6.bak.zst.sum", "{}"}},
     true, {{Held_Run::KEPT_RECORD, std::string(KEPT) + "r1/backup_set.json", false, 6, -1}}},
    {"an empty kept record beside another volume's summary",
     {{std::string(KEPT) + "r1/backup_set.json", ""},
      {std::string(KEPT) + "r1/" + OTHER_VOLUME + ".6.bak.zst.sum", "{}"}},
     true, {}},
    {"an empty kept record with nothing beside it: whose it is is not known",
     {{std::string(KEPT) + "r1/backup_set.json", ""}}, true,
     {{Held_Run::KEPT_RECORD, std::string(KEPT) + "r1/backup_set.json", false, 0, -1}}},
    {"a kept folder without its record", {{std::string(KEPT) + "r1/", ""}}, true, {}},
    {"a folder of notes that is a file", {{"var/opt/brenvik/vellisk3/agent/jobdata/dated", ""}}, false, {}},
    {"a note of the filer volume by the resource", {{filer_note(RESOURCE, 4), WHOLE}}, true,
     {{Held_Run::NOTE, filer_note(RESOURCE, 4), true, 4, 1}}},
    {"an unreadable note of the filer volume by the resource", {{filer_note(RESOURCE, 4), CUT}}, true,
     {{Held_Run::NOTE, filer_note(RESOURCE, 4), false, 4, -1}}},
    {"a note of the filer volume by another record", {{filer_note("m2", 2), record("m2", 2, 0)}}, true,
     {{Held_Run::NOTE, filer_note("m2", 2), true, 2, 0, true}}},
    {"an unreadable note of the filer volume by another record: its name tells whose",
     {{filer_note("m2", 2), ""}}, true, {{Held_Run::NOTE, filer_note("m2", 2), false, 2, -1, true}}},
    {"the filer volume's dump dates are no note", {{std::string(DATED) + FILER + ".dates", "{}"}}, true, {}},
};

// The product's folders under a temporary root.
class Job_Data : public ::testing::Test {
 protected:
  // Declaration order matters: tmp_ is built first because root_ takes its path.
  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  test::Scoped_Env component_{"COMPONENT", "agent"};
};

class Held_Run_Files : public Job_Data, public ::testing::WithParamInterface<Files_Case> {};

TEST_P(Held_Run_Files, WhatTheyTellOfTheVolume) {
  const Files_Case& c = GetParam();
  for (const auto& file : c.files) {
    const fs::path path = tmp_.file(file.first);
    // A trailing '/' makes a folder only; any other entry gets its parent folders and its content,
    // and empty content still leaves an empty file.
    if (file.first.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path) << file.second;
  }
  std::vector<Held_Run> runs;
  std::string why;
  ASSERT_EQ(ndmp::read_held_runs(RESOURCE, VOLUME, FILER, runs, why), c.read) << why;
  // On failure only the message is checked, and it must name the notes folder.
  if (!c.read) {
    EXPECT_NE(why.find("jobdata/dated"), std::string::npos) << why;
    return;
  }
  // Every row expects at most one run, so the order of several found files is never tested here.
  ASSERT_EQ(runs.size(), c.found.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].kind, c.found[i].kind);
    EXPECT_EQ(runs[i].path, tmp_.file(c.found[i].file));
    EXPECT_EQ(runs[i].readable, c.found[i].readable);
    EXPECT_EQ(runs[i].seq, c.found[i].seq);
    EXPECT_EQ(runs[i].level, c.found[i].level);
    EXPECT_EQ(runs[i].other_record, c.found[i].other_record);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Held_Run_Files, ::testing::ValuesIn(CASES), test::Row_Test_Name());

// What reading the job data makes of a kept run's folder when whether its
// record exists cannot be told: only ENOENT says there is none. The error
// is made by the kernel in a child, since a test run as root reads any
// folder.
struct Existence_Case {
  // The errno the gated access calls fail with, and whether the read must still succeed.
  const char* name;
  int error;
  bool read;
};

void PrintTo(const Existence_Case& c, std::ostream* os) { *os << c.name; }

class Held_Run_Existence : public Job_Data, public ::testing::WithParamInterface<Existence_Case> {};

TEST_P(Held_Run_Existence, OnlyENOENTIsAbsent) {
  const Existence_Case& c = GetParam();
  // A whole record is on disk, so only the failing access calls decide whether it is seen.
  const fs::path record = tmp_.file(std::string(KEPT) + "r1/backup_set.json");
  fs::create_directories(record.parent_path());
  std::ofstream(record) << WHOLE;
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  // The filter is set only in the forked child, which leaves the parent's calls untouched. If
  // fail_syscalls returns false, the child reports "no filter", which matches neither expectation,
  // so the test fails.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(answer[0]);
    std::string said = "no filter";
    if (test::fail_syscalls({__NR_access, __NR_faccessat,
#ifdef __NR_faccessat2
                             __NR_faccessat2,
#endif
                            },
                            c.error)) {
      std::vector<Held_Run> runs;
      std::string why;
      const bool read = ndmp::read_held_runs(RESOURCE, VOLUME, FILER, runs, why);
      said = std::string(read ? "read " : "failed ") + std::to_string(runs.size()) + " " + why;
    }
    // The result goes back over the pipe. _exit skips the forked copy's exit handlers, and the
    // exit status is 1 if the write was short.
    const ssize_t n = write(answer[1], said.data(), said.size());
    _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(answer[1]);
  std::string said;
  pollfd readable{answer[0], POLLIN, 0};
  char buffer[4096];
  // Reads until EOF, which comes when the child exits and its write end closes, or until 10
  // seconds pass without data.
  while (poll(&readable, 1, 10000) == 1) {
    const ssize_t n = read(answer[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(answer[0]);
  kill(child, SIGKILL);  // one that did not answer in time
  int status = 0;
  // waitpid reaps the child whether it had already exited or was just killed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (c.read) {
    // With ENOENT, the read succeeds with zero runs and an empty message, so the report is exactly
    // "read 0 ".
    EXPECT_EQ(said, "read 0 ") << "an absent record is no record";
  } else {
    // rfind from position 0 checks the prefix; the message must name the record's path and the
    // error's text.
    EXPECT_EQ(said.rfind("failed 0 ", 0), 0u) << said;
    EXPECT_NE(said.find(record.string()), std::string::npos) << said;
    EXPECT_NE(said.find(strerror(c.error)), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, Held_Run_Existence,
                         ::testing::Values(Existence_Case{"absent", ENOENT, true},
                                           Existence_Case{"a folder that cannot be searched", EACCES, false},
                                           Existence_Case{"an input output error", EIO, false}),
                         test::Row_Test_Name());

// A note done with goes, and the log says so; one that cannot be removed
// stays, and the log says it stayed and why.
TEST_F(Job_Data, ANoteDoneWithGoesOrTheLogSaysItStayed) {
  const struct Case {
    const char* name;
    // A non-empty folder cannot be removed as a note, so its removal fails and the error is
    // logged.
    bool folder;  // a folder, not empty, in the note's name
    const char* said;
  } cases[] = {{"a note", false, "is done with"},
               {"a folder in the note's name", true, "stayed: a set recorded after it dated its level anew, but it "
                                                     "cannot be removed: Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string note = tmp_.file(note_name(VOLUME, 4));
    // Clears what the previous case left, since both cases share one note path.
    fs::remove_all(note);
    fs::create_directories(fs::path(note).parent_path());
    if (c.folder)
      fs::create_directories(note + "/inside");
    else
      std::ofstream(note) << WHOLE;
    std::string logged;
    {
      test::Log_Capture capture;
      ndmp::drop_notes({note});
      // Lines are gathered while the capture is alive, before the inner block ends.
      for (const test::Log_Line& line : capture.lines()) logged += line.text;
    }
    EXPECT_NE(logged.find("Note " + note + " " + c.said), std::string::npos) << logged;
    // The note is gone only when it was a file.
    EXPECT_EQ(fs::exists(note), c.folder);
  }
}

// A note as a run writes it is read back whole, under its filer volume's
// name, by its own record and as another record's run by the other.
TEST_F(Job_Data, ANoteWrittenReadsBack) {
  json_spirit::Object vol;
  vol["vol"] = "/vol/vol0";
  vol["bak"] = VOLUME + ".7.bak.zst";
  // Run "run-c" by RESOURCE on FILER, with seq 7, level 2, uri "s/m1/i", one image and
  // dated_before 5; the call returns the path written.
  const std::string path =
      ndmp::note_dated_run("run-c", RESOURCE, FILER, 7, 2, "s/m1/i", {json_spirit::Value(vol)}, 5);
  // Named by the filer volume and the resource digest, not by VOLUME.
  EXPECT_EQ(path, tmp_.file(std::string(DATED) + FILER + ".7." + sha1_text(RESOURCE) + ".run-c.json"));
  std::vector<Held_Run> runs;
  std::string why;
  // Read as "m2", the note belongs to another record of the same filer volume, so it comes back as
  // m1's run with its dated_before of 5.
  ASSERT_TRUE(ndmp::read_held_runs("m2", VOLUME, FILER, runs, why)) << why;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].other_record);
  EXPECT_EQ(runs[0].resource, RESOURCE);
  EXPECT_EQ(runs[0].dated_before, 5);
  // Read as its own resource, the same note is its own run, with every field written read back.
  ASSERT_TRUE(ndmp::read_held_runs(RESOURCE, VOLUME, FILER, runs, why)) << why;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].other_record);
  EXPECT_TRUE(runs[0].readable);
  EXPECT_EQ(runs[0].seq, 7);
  EXPECT_EQ(runs[0].level, 2);
  EXPECT_EQ(runs[0].uuid, "run-c");
  EXPECT_EQ(runs[0].uri, "s/m1/i");
  EXPECT_EQ(runs[0].images, std::vector<std::string>{VOLUME + ".7.bak.zst"});
}

}  // namespace
