// A backup's summaries: what makes the commit stop before it asks the
// catalog, and the sizes it adds up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "job_fixture.h"
#include "ndmp/job/backup_executor.h"
#include "support/temp_dir.h"

namespace {

// The executor with the images of a session already named.
class Summary_Executor : public NDMP_Backup_Executor {
 public:
  explicit Summary_Executor(Job& job) : NDMP_Backup_Executor(job) {}
  void add_image(const std::string& bak) { vols_.push_back(json_spirit::Object{{"vol", "/v"}, {"bak", bak}}); }
};

TEST(BackupSummary, SizesAddUpOrTheFileIsRefused) {
  test::Temp_Dir dir;
  const struct Case {
    const char* name;
    const char* text;  // null: no file
    bool ok;
  } cases[] = {
      {"both sizes", R"({"set_size": 65536, "set_storage_size": 1000})", true},
      {"sizes past 32 bits", R"({"set_size": 8589934592, "set_storage_size": 4294967296})", true},
      {"no file", nullptr, false},
      {"not JSON", R"({"set_size": 65536,)", false},
      {"no storage size", R"({"set_size": 65536})", false},
      {"size as text", R"({"set_size": "65536", "set_storage_size": 1})", false},
      {"negative size", R"({"set_size": -1, "set_storage_size": 1})", false},
      {"an array", R"([65536, 1000])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".sum");
    if (c.text) std::ofstream(path) << c.text;
    uint64_t size = 5, storage = 7;
    EXPECT_EQ(NDMP_Backup_Executor::extract_size_from_summary(path, size, storage), c.ok);
    if (!c.ok) {
      EXPECT_EQ(size, 5u);
      EXPECT_EQ(storage, 7u);
    }
  }
  uint64_t size = 0, storage = 0;
  ASSERT_TRUE(NDMP_Backup_Executor::extract_size_from_summary(dir.file("both sizes.sum"), size, storage));
  ASSERT_TRUE(NDMP_Backup_Executor::extract_size_from_summary(dir.file("sizes past 32 bits.sum"), size, storage));
  EXPECT_EQ(size, 8589934592u + 65536u);
  EXPECT_EQ(storage, 4294967296u + 1000u);
}

// A missing or damaged summary stops the commit with alert 11; the
// summaries read before it stay where they are.
TEST(BackupSummary, MissingOrDamagedSummaryStopsTheCommit) {
  test::Temp_Dir root;
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());
  test::Scoped_Env component("COMPONENT", "agent");
  const std::string folder = root.path() + "/var/opt/brenvik/vellisk3/agent/tmp/sum-def";
  std::filesystem::create_directories(folder);
  const struct Case {
    const char* name;
    const char* second;  // the second image's summary; null: none
  } cases[] = {{"missing", nullptr}, {"damaged", "{\"set_size\": 1"}, {"no sizes", "{}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder + "/one.sum", std::ios::trunc) << R"({"set_size": 10, "set_storage_size": 5})";
    std::filesystem::remove(folder + "/two.sum");
    if (c.second) std::ofstream(folder + "/two.sum") << c.second;
    Job_Definition_Ptr def = test::definition_from(
        R"({"type": 1, "id": "sum-def", "uid": "u", "target": {"id": "p1"},)"
        R"( "source": {"id": "s", "minor_resource_id": "r"}, "options": {"tapesrvd_address": "127.0.0.1"}})");
    ASSERT_TRUE(def.get());
    Job_Ptr job(new Job(def));
    test::Recording_Sink sink;
    job->report_sink(&sink);
    {
      Summary_Executor executor(*job);
      executor.add_image("one");
      executor.add_image("two");
      EXPECT_FALSE(executor.write_catalog());
    }
    job->report_sink(nullptr);
    EXPECT_EQ(sink.joined(), "alert:11");
    EXPECT_TRUE(std::filesystem::exists(folder + "/one.sum"));
  }
}

}  // namespace
