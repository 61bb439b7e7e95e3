// A backup's summaries: what makes the commit stop before it asks the
// catalog, and the sizes it adds up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "job_fixture.h"
#include "ndmp/job/backup_executor.h"
#include "support/temp_dir.h"

namespace {

const ndmp::Summary_Owner IMAGE{"p1", "s/r/chain", "one"};

// The members that name `image`, to follow a summary's sizes.
std::string owner_keys(const ndmp::Summary_Owner& image) {
  return R"(, "pool_uuid": ")" + image.pool_uuid + R"(", "subdir": ")" + image.subdir + R"(", "name": ")" +
         image.name + "\"}";
}

std::string summary_of(const ndmp::Summary_Owner& image, uint64_t size, uint64_t storage) {
  return R"({"set_size": )" + std::to_string(size) + R"(, "set_storage_size": )" + std::to_string(storage) +
         owner_keys(image);
}

// The executor with the images of a session already named.
class Summary_Executor : public NDMP_Backup_Executor {
 public:
  Summary_Executor(Job& job, const std::string& run_folder, uint64_t written) : NDMP_Backup_Executor(job) {
    run_folder_ = run_folder;
    subdir_ = IMAGE.subdir;
    // A chain of an earlier run: no folder of this one to remove.
    incarnation_ = "chain";
    written_ = written;
  }
  void add_image(const std::string& bak) { vols_.push_back(json_spirit::Object{{"vol", "/v"}, {"bak", bak}}); }
};

TEST(BackupSummary, SizesAddUpOrTheFileIsRefused) {
  test::Temp_Dir dir;
  const struct Case {
    const char* name;
    std::string text;  // empty: no file
    uint64_t written;
    bool ok;
  } cases[] = {
      {"both sizes", summary_of(IMAGE, 65536, 1000), 65536, true},
      {"sizes past 32 bits", summary_of(IMAGE, 8589934592, 4294967296), 8589934592, true},
      {"no file", "", 0, false},
      {"not JSON", R"({"set_size": 65536,)", 65536, false},
      {"no storage size", R"({"set_size": 65536)" + owner_keys(IMAGE), 65536, false},
      {"size as text", R"({"set_size": "65536", "set_storage_size": 1)" + owner_keys(IMAGE), 65536, false},
      {"negative size", R"({"set_size": -1, "set_storage_size": 1)" + owner_keys(IMAGE), 0, false},
      {"sizes without the image they are of", R"({"set_size": 65536, "set_storage_size": 1000})", 65536, false},
      {"an array", R"([65536, 1000])", 65536, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".sum");
    if (!c.text.empty()) std::ofstream(path) << c.text;
    uint64_t size = 5, storage = 7;
    std::string why;
    EXPECT_EQ(NDMP_Backup_Executor::extract_size_from_summary(path, IMAGE, c.written, size, storage, why), c.ok)
        << why;
    if (!c.ok) {
      EXPECT_EQ(size, 5u);
      EXPECT_EQ(storage, 7u);
      EXPECT_FALSE(why.empty());
    }
  }
  uint64_t size = 0, storage = 0;
  std::string why;
  ASSERT_TRUE(
      NDMP_Backup_Executor::extract_size_from_summary(dir.file("both sizes.sum"), IMAGE, 65536, size, storage, why));
  ASSERT_TRUE(NDMP_Backup_Executor::extract_size_from_summary(dir.file("sizes past 32 bits.sum"), IMAGE, 8589934592,
                                                              size, storage, why));
  EXPECT_EQ(size, 8589934592u + 65536u);
  EXPECT_EQ(storage, 4294967296u + 1000u);
}

// The second of a run's images and what its summary says, where the run
// reads it after its session.
struct Second_Summary {
  const char* name;
  const char* text;  // null: none; empty: of the image as its session wrote it
  ndmp::Summary_Owner names;
  uint64_t size;
};

void PrintTo(const Second_Summary& c, std::ostream* os) { *os << c.name; }

const uint64_t WRITTEN = 10;

const Second_Summary SECOND_SUMMARIES[] = {
    {"missing", nullptr, {}, 0},
    {"damaged", "{\"set_size\": 1", {}, 0},
    {"no_sizes", "{}", {}, 0},
    // What another run's close wrote where this run's summary goes: one
    // row for each member that tells whose image it is.
    {"of_the_same_image_in_another_pool", "", {"p2", IMAGE.subdir, "two"}, WRITTEN},
    {"of_an_image_in_another_folder", "", {IMAGE.pool_uuid, "s/r/other-chain", "two"}, WRITTEN},
    {"of_an_image_of_another_name", "", {IMAGE.pool_uuid, IMAGE.subdir, "three"}, WRITTEN},
    {"of_another_size_than_its_session_wrote", "", {IMAGE.pool_uuid, IMAGE.subdir, "two"}, WRITTEN + 1},
};

class Backup_Summary_Refused : public ::testing::TestWithParam<Second_Summary> {};

// A summary that is missing, damaged or not of the run's own image as its
// session wrote it stops the commit with alert 11; the summaries read
// before it stay where they are.
TEST_P(Backup_Summary_Refused, StopsTheCommit) {
  const Second_Summary& c = GetParam();
  test::Temp_Dir root;
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());
  test::Scoped_Env component("COMPONENT", "agent");
  const std::string folder = root.path() + "/var/opt/brenvik/vellisk3/agent/tmp/sum-def/run-1";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/one.sum") << summary_of(ndmp::Summary_Owner{"p1", IMAGE.subdir, "one"}, WRITTEN, 5);
  if (c.text) std::ofstream(folder + "/two.sum") << (*c.text ? std::string(c.text) : summary_of(c.names, c.size, 5));
  Job_Definition_Ptr def = test::definition_from(
      R"({"type": 1, "id": "sum-def", "uid": "u", "target": {"id": "p1"},)"
      R"( "source": {"id": "s", "minor_resource_id": "r"}, "options": {"tapesrvd_address": "127.0.0.1"}})");
  ASSERT_TRUE(def.get());
  Job_Ptr job(new Job(def));
  test::Recording_Sink sink;
  job->report_sink(&sink);
  {
    Summary_Executor executor(*job, folder, WRITTEN);
    executor.add_image("one");
    executor.add_image("two");
    EXPECT_FALSE(executor.write_catalog());
  }
  job->report_sink(nullptr);
  EXPECT_EQ(sink.joined(), "alert:11");
  EXPECT_TRUE(std::filesystem::exists(folder + "/one.sum"));
}

INSTANTIATE_TEST_SUITE_P(Summaries, Backup_Summary_Refused, ::testing::ValuesIn(SECOND_SUMMARIES),
                         [](const ::testing::TestParamInfo<Second_Summary>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
