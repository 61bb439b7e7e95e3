// Runs of one definition id, each in a folder of its own: a run that
// starts removes what gone runs left, never a live run's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ndmp/agent/tape_device_lock.h"
#include "ndmp/job/run_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class Run_Folder_Test : public ::testing::Test {
 protected:
  std::string definition_folder() const { return tmp_.path() + "/var/opt/brenvik/vellisk3/agent/tmp/def"; }

  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  test::Scoped_Env component_{"COMPONENT", "agent"};
};

TEST_F(Run_Folder_Test, ARunRemovesWhatGoneRunsLeftAndNoLiveRunsFolder) {
  // A live run, with its description written.
  ndmp::Run_Folder live;
  ASSERT_TRUE(live.take("def", "live-run"));
  fs::create_directories(live.path());
  std::ofstream(live.path() + "/image.json") << "{}";
  // A run killed in its session: its folder and lock file, the lock free.
  fs::create_directories(definition_folder() + "/gone-run");
  std::ofstream(definition_folder() + "/gone-run/image.sum") << "{}";
  std::ofstream(definition_folder() + "/.gone-run.lock") << "";
  // What a run of an earlier release left beside the runs' folders.
  std::ofstream(definition_folder() + "/old-image.json") << "{}";

  {
    ndmp::Run_Folder next;
    ASSERT_TRUE(next.take("def", "next-run"));
    EXPECT_EQ(next.path(), definition_folder() + "/next-run");
    EXPECT_TRUE(fs::exists(live.path() + "/image.json"));
    EXPECT_FALSE(fs::exists(definition_folder() + "/gone-run"));
    EXPECT_FALSE(fs::exists(definition_folder() + "/.gone-run.lock"));
    EXPECT_FALSE(fs::exists(definition_folder() + "/old-image.json"));
    fs::create_directories(next.path());
  }
  // The next run went with its folder and lock file; the live run's stay.
  EXPECT_FALSE(fs::exists(definition_folder() + "/next-run"));
  EXPECT_FALSE(fs::exists(definition_folder() + "/.next-run.lock"));
  EXPECT_TRUE(fs::exists(live.path() + "/image.json"));
}

// An id that is not one name names no folder.
TEST_F(Run_Folder_Test, IdsThatAreNotOneNameAreRefused) {
  for (const auto& ids : {std::make_pair("def", ""), std::make_pair("def", "a/b"), std::make_pair("..", "run"),
                          std::make_pair("def", "..")}) {
    SCOPED_TRACE(std::string(ids.first) + " " + ids.second);
    ndmp::Run_Folder folder;
    EXPECT_FALSE(folder.take(ids.first, ids.second));
    EXPECT_TRUE(folder.path().empty());
  }
}

}  // namespace
