// The dump dates of a filer volume as runs of its records saw the filer set
// them: a date replaces the one of its level, runs are numbered in the
// order they were dated, and dates that cannot be read count as the worst.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ndmp/job/filer_dump_dates.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ndmp::Dump_Dates;

const char* const DATED = "var/opt/brenvik/vellisk3/agent/jobdata/dated/";
const std::string FILER = std::string(40, 'a');

// The one run of another record that `dates` tell `resource` of, where
// its set `last_uuid` stands among them checked to be `last_serial`.
ndmp::Held_Run only_other_run(const Dump_Dates& dates, const std::string& resource, const std::string& last_uuid,
                              int64_t last_serial) {
  std::vector<ndmp::Held_Run> runs;
  int64_t serial = -1;
  ndmp::dated_runs_of_others(dates, resource, last_uuid, runs, serial);
  EXPECT_EQ(serial, last_serial);
  EXPECT_EQ(runs.size(), 1u);
  if (runs.empty()) return ndmp::Held_Run();
  EXPECT_TRUE(runs[0].other_record);
  return runs[0];
}

class Filer_Dump_Dates : public ::testing::Test {
 protected:
  std::string dates_file() { return tmp_.file(std::string(DATED) + FILER + ".dates"); }

  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  test::Scoped_Env component_{"COMPONENT", "agent"};
};

// m1's full and incremental, then m2's full: m2's full replaces m1's date
// of level 0, and counts for m1 after its incremental; m1's full is gone
// from the dates, and m2's last set, not in them, is of no known place.
TEST_F(Filer_Dump_Dates, EnteredWrittenAndReadBack) {
  Dump_Dates dates = ndmp::read_dump_dates(FILER);
  EXPECT_EQ(dates.state, Dump_Dates::ABSENT);
  for (const auto& run : {std::make_tuple(0, "m1", "r1"), std::make_tuple(1, "m1", "r2"),
                          std::make_tuple(0, "m2", "r3")}) {
    ndmp::enter_dated_run(dates, std::get<0>(run), std::get<1>(run), std::get<2>(run), 5);
    ASSERT_TRUE(ndmp::write_dump_dates(FILER, dates));
    dates = ndmp::read_dump_dates(FILER);
    ASSERT_EQ(dates.state, Dump_Dates::READ);
  }
  EXPECT_EQ(dates.serial, 3);
  ASSERT_EQ(dates.runs.size(), 2u);

  const ndmp::Held_Run m2 = only_other_run(dates, "m1", "r2", 2);
  EXPECT_TRUE(m2.readable);
  EXPECT_EQ(m2.resource, "m2");
  EXPECT_EQ(m2.uuid, "r3");
  EXPECT_EQ(m2.level, 0);
  EXPECT_EQ(m2.seq, 5);
  EXPECT_EQ(m2.dated_before, 2);
  EXPECT_EQ(m2.path, dates_file());

  EXPECT_EQ(only_other_run(dates, "m2", "an-older-set", 0).uuid, "r2");
}

struct Damaged_Case {
  const char* name;
  std::string text;  // of the file; "/" makes a folder of its name
};

void PrintTo(const Damaged_Case& c, std::ostream* os) { *os << c.name; }

class Damaged_Dump_Dates : public Filer_Dump_Dates, public ::testing::WithParamInterface<Damaged_Case> {};

// Dates that exist but cannot be read tell of a run of unknown level of
// another record, and a run that dated anew starts them afresh.
TEST_P(Damaged_Dump_Dates, CountAsARunOfUnknownLevel) {
  fs::create_directories(fs::path(dates_file()).parent_path());
  if (GetParam().text == "/")
    fs::create_directories(dates_file());
  else
    std::ofstream(dates_file()) << GetParam().text;
  Dump_Dates dates = ndmp::read_dump_dates(FILER);
  EXPECT_EQ(dates.state, Dump_Dates::UNREADABLE);
  const ndmp::Held_Run unknown = only_other_run(dates, "m1", "r1", 0);
  EXPECT_FALSE(unknown.readable);
  EXPECT_EQ(unknown.level, -1);
  EXPECT_EQ(unknown.path, dates_file());

  ndmp::enter_dated_run(dates, 2, "m1", "r9", 4);
  EXPECT_EQ(dates.serial, 1);
  ASSERT_EQ(dates.runs.size(), 1u);
  EXPECT_EQ(dates.runs[0].level, 2);
}

const Damaged_Case DAMAGED[] = {
    {"empty", ""},
    {"cut", R"({"serial": 2, "levels": [{"level": 0, "minor_resource_id": "m2")"},
    {"garbage", "\x01\x02 not dates \xff"},
    {"a level out of range", R"({"serial": 1, "levels": [{"level": 10, "minor_resource_id": "m2", "uuid": "r",)"
                             R"( "seq": 1, "serial": 1}]})"},
    {"a run numbered past the dates", R"({"serial": 1, "levels": [{"level": 0, "minor_resource_id": "m2",)"
                                      R"( "uuid": "r", "seq": 1, "serial": 2}]})"},
    {"no levels", R"({"serial": 1})"},
    {"a folder in its place", "/"},
};

INSTANTIATE_TEST_SUITE_P(Files, Damaged_Dump_Dates, ::testing::ValuesIn(DAMAGED),
                         test::Row_Test_Name());

}  // namespace
