// Our test filer as a dump filer from end to end: backups of a sequence of
// levels, driven by the control agent through the forked tape server into
// a folder pool, hold the changes their dump dates say; restoring a chain
// of them brings back every change up to its last backup, or shows the
// gap; only a backup that ends well with UPDATE dates its level.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "filer_job_fixture.h"
#include "ndmp/agent/ndma_control.h"
#include "support/ndmp_data_service.h"
#include "support/wait_until.h"
#include "support/row_name.h"

namespace {

using test::Data_Service_Config;
using test::Data_Service_Outcome;
using test::Ndmp_Data_Service;

const int GENEROUS_MS = 10000;
const char* const VOLUME = "/vol/a";  // the FILESYSTEM of every run
const uint32_t RECORD = 65536;

Data_Service_Config dump_filer(int version) {
  Data_Service_Config c;
  c.highest_version = version;
  c.auth_types = {test::WIRE_AUTH_TEXT};
  c.dump_dates = true;
  // An image of a few dozen changes spans records and ends inside one.
  c.change_bytes = 3000;
  return c;
}

class Dump_Filer_Job : public test::Filer_Job_Test {
 protected:
  // A backup at `level` into the image `name`; `update` null leaves UPDATE
  // out. The filer's outcome of it, or a default one when it never halted.
  Data_Service_Outcome back_up(Ndmp_Data_Service& filer, const std::string& name, int level, const char* update,
                               int* rc) {
    ndm_env_table env{{"LEVEL", std::to_string(level)}};
    if (update) env["UPDATE"] = update;
    return operate(filer, NDM_JOB_OP_BACKUP, name, env, rc);
  }

  Data_Service_Outcome recover(Ndmp_Data_Service& filer, const std::string& name, int* rc) {
    return operate(filer, NDM_JOB_OP_EXTRACT, name, {}, rc);
  }

  Data_Service_Outcome operate(Ndmp_Data_Service& filer, int operation, const std::string& name,
                               const ndm_env_table& env, int* rc) {
    const size_t before = filer.outcomes().size();
    *rc = run(operation, version_, RECORD, filer, description(name), env);
    test::wait_until([&] { return filer.outcomes().size() > before; }, GENEROUS_MS);
    const auto outcomes = filer.outcomes();
    return outcomes.size() > before ? outcomes[before] : Data_Service_Outcome();
  }

  int version_ = 4;
};

struct Backup_Step {
  uint64_t changes;    // made before the backup
  int level;
  const char* update;  // null: not given
  uint64_t base;       // what the image holds: the changes after base up to upto
  uint64_t upto;
  bool dated;
};

struct Restore {
  std::vector<size_t> chain;  // the backups recovered, in order
  uint64_t upto;
  bool gap;
};

struct Chain_Case {
  const char* name;
  int version;
  std::vector<Backup_Step> backups;
  std::vector<Restore> restores;
};

void PrintTo(const Chain_Case& c, std::ostream* os) { *os << c.name << " (version " << c.version << ")"; }

class Dump_Date_Chain : public Dump_Filer_Job, public ::testing::WithParamInterface<Chain_Case> {};

TEST_P(Dump_Date_Chain, ChainsRestoreEveryChangeUpToTheirLastBackup) {
  version_ = GetParam().version;
  Ndmp_Data_Service filer(dump_filer(version_));
  ASSERT_TRUE(filer.start());
  const std::vector<Backup_Step>& backups = GetParam().backups;
  for (size_t i = 0; i < backups.size(); i++) {
    const Backup_Step& step = backups[i];
    SCOPED_TRACE("backup " + std::to_string(i));
    filer.make_changes(VOLUME, step.changes);
    int rc = -1;
    const Data_Service_Outcome out = back_up(filer, "b" + std::to_string(i), step.level, step.update, &rc);
    ASSERT_EQ(rc, 0) << log_text();
    EXPECT_EQ(out.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
    EXPECT_EQ(out.level, step.level);
    EXPECT_EQ(out.base, step.base);
    EXPECT_EQ(out.upto, step.upto);
    EXPECT_EQ(out.dated, step.dated);
    EXPECT_EQ(out.bytes, test::Dump_Image::HEADER_SIZE + (step.upto - step.base) * filer.config().change_bytes);
    // No row has an undated backup of a level dated before.
    EXPECT_EQ(filer.dump_date(VOLUME, step.level), step.dated ? step.upto : 0u);
  }
  for (const Restore& restore : GetParam().restores) {
    std::string chain;
    for (size_t i : restore.chain) chain += " b" + std::to_string(i);
    SCOPED_TRACE("restore of" + chain);
    filer.reset_restored();
    for (size_t i : restore.chain) {
      int rc = -1;
      const Data_Service_Outcome out = recover(filer, "b" + std::to_string(i), &rc);
      ASSERT_EQ(rc, 0) << log_text();
      EXPECT_EQ(out.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
      EXPECT_TRUE(out.image_ok);
      EXPECT_EQ(out.level, backups[i].level);
      EXPECT_EQ(out.base, backups[i].base);
      EXPECT_EQ(out.upto, backups[i].upto);
    }
    const test::Restored_State state = filer.restored(VOLUME);
    EXPECT_EQ(state.upto, restore.upto);
    EXPECT_EQ(state.gap, restore.gap);
    EXPECT_FALSE(state.regressed);
  }
}

// Each row speaks a version of its own, so that the filer's two reads (the
// header, then the rest) go through every version's mover.
INSTANTIATE_TEST_SUITE_P(
    Levels, Dump_Date_Chain,
    ::testing::Values(
        Chain_Case{"0, 1, 2",
                   4,
                   {{25, 0, "y", 0, 25, true}, {12, 1, "y", 25, 37, true}, {7, 2, "y", 37, 44, true}},
                   {{{0, 1, 2}, 44, false}, {{0, 1}, 37, false}, {{0, 2}, 25, true}}},
        // The second level 1 is cumulative: the level 3 after it builds on
        // it, not on the level 2 before it.
        Chain_Case{"0, 1, 2, 1, 3",
                   3,
                   {{25, 0, "y", 0, 25, true},
                    {12, 1, "y", 25, 37, true},
                    {7, 2, "y", 37, 44, true},
                    {5, 1, "YES", 25, 49, true},
                    {3, 3, "True", 49, 52, true}},
                   {{{0, 3, 4}, 52, false}, {{0, 1, 2}, 44, false}, {{0, 1, 2, 4}, 44, true}}},
        // A level 1 without UPDATE leaves no date: the level 2 after it
        // holds what it held too, and follows the full.
        Chain_Case{"0, 1 without update, 2",
                   2,
                   {{25, 0, nullptr, 0, 25, true}, {12, 1, "N", 25, 37, false}, {7, 2, "y", 25, 44, true}},
                   {{{0, 2}, 44, false}, {{0, 1, 2}, 44, false}}},
        Chain_Case{"0, 1 with nothing changed, 2",
                   4,
                   {{25, 0, "y", 0, 25, true}, {0, 1, "y", 25, 25, true}, {4, 2, "y", 25, 29, true}},
                   {{{0, 1, 2}, 29, false}}}),
    test::Row_Test_Name());

// A backup dates its level when the filer ends it well, whatever becomes of
// its image after; one the filer fails leaves the dates as they were.
TEST_F(Dump_Filer_Job, OnlyABackupTheFilerEndsWellIsDated) {
  const struct Row {
    const char* name;
    uint64_t reset_at;      // the filer resets its stream after so many bytes
    bool image_published;   // the tape server can put the image in place
    bool dated;
  } rows[] = {
      {"the filer resets its stream", 20000, true, false},
      {"the tape server cannot publish the image", UINT64_MAX, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Data_Service_Config c = dump_filer(4);
    test::Data_Service_Image full, incremental;
    incremental.reset_at = row.reset_at;
    c.backups = {full, incremental};
    Ndmp_Data_Service filer(c);
    ASSERT_TRUE(filer.start());
    const std::string name = "failing-" + std::to_string(&row - rows);
    if (!row.image_published) test::make_dirs(tmp_, "job/" + name + "-1.sum/in-the-way");
    filer.make_changes(VOLUME, 25);
    int rc = -1;
    ASSERT_TRUE(back_up(filer, name + "-0", 0, "y", &rc).dated);
    ASSERT_EQ(rc, 0) << log_text();
    filer.make_changes(VOLUME, 12);
    const Data_Service_Outcome out = back_up(filer, name + "-1", 1, "y", &rc);
    EXPECT_NE(rc, 0) << log_text();
    EXPECT_EQ(out.base, 25u);
    EXPECT_EQ(out.upto, 37u);
    EXPECT_EQ(out.dated, row.dated);
    EXPECT_EQ(filer.dump_date(VOLUME, 1), row.dated ? 37u : 0u);
    filer.make_changes(VOLUME, 3);
    const Data_Service_Outcome next = back_up(filer, name + "-2", 2, "y", &rc);
    ASSERT_EQ(rc, 0) << log_text();
    EXPECT_EQ(next.base, row.dated ? 37u : 25u);
  }
}

}  // namespace
