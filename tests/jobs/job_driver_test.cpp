// The job driver program runs a definition file through the loaded agent
// library and prints the run's events and alerts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

struct Driver_Run {
  int status;
  std::vector<json_spirit::Object> lines;
};

Driver_Run drive(const std::string& definition, std::vector<std::string> extra = {}) {
  test::Temp_Dir dir;
  const std::string path = dir.file("definition.json");
  std::ofstream(path) << definition;
  std::vector<std::string> argv = {JOBDRIVER, "-L", TAPEAGENT, "-t", "30"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  const test::Run_Result r = test::run_command(argv, 60000);
  EXPECT_TRUE(r.finished);
  Driver_Run out{r.status, {}};
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    json_spirit::Value v;
    EXPECT_TRUE(json_spirit::parse_json(r.output.substr(start, end - start), v)) << r.output;
    if (v.type() == json_spirit::obj_type) out.lines.push_back(v.get_obj());
    start = end + 1;
  }
  return out;
}

std::string events_of(const Driver_Run& run) {
  std::string out;
  for (const json_spirit::Object& l : run.lines) {
    std::string e;
    json_spirit::object_get(l, "event", e);
    out += (out.empty() ? "" : " ") + e;
  }
  return out;
}

const char* const HEAD = R"({"id":"def-7","uid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","post_action":"echo done",)";

TEST(JobDriver, RunsDefinitionsEndToEnd) {
  struct Case {
    const char* name;
    std::string definition;
    std::vector<std::string> extra;
    int status;
    std::string events;
    int alert_code;  // 0: none expected
  };
  const Case cases[] = {
      {"backup reaches the missing executor",
       std::string(HEAD) + R"("type":1,"source":{"id":"s","minor_resource_id":"res-1"},)"
                           R"("options":{"tapesrvd_address":"127.0.0.1","compression":"zstd"}})",
       {"-c", "50"}, 1, "start alert failure", 11},
      {"restore reaches the missing executor",
       std::string(HEAD) + R"("type":2,"source":{"id":"s","catalog_uuid":"c","entries":["/v"]}})", {}, 1,
       "start alert failure", 12},
      {"post action always runs", std::string(HEAD) + R"("type":2,"run_post_action_always":true,)"
                                                      R"("source":{"id":"s","catalog_uuid":"c","entries":[]}})",
       {}, 1, "start alert log failure", 12},
      // The cancel lands while the pre-action runs, or before the run
      // began: never does the run reach its work.
      {"canceled at once",
       std::string(HEAD) + R"("type":1,"pre_action":"sleep 1","source":{"id":"s","minor_resource_id":"r"}})",
       {"-x", "0"}, 2, "start canceled", 0},
      {"precondition not met", std::string(HEAD) + R"("type":1,"precondition":"exit 1",)"
                                                   R"("source":{"id":"s","minor_resource_id":"r"}})",
       {}, 4, "record", 0},
      {"source missing a key", std::string(HEAD) + R"("type":1,"source":{"id":"s"}})", {}, 65, "", 0},
      {"no job for the type", std::string(HEAD) + R"("type":5})", {}, 66, "", 0},
      {"not JSON", "{", {}, 65, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Driver_Run run = drive(c.definition, c.extra);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(events_of(run), c.events);
    for (const json_spirit::Object& l : run.lines) {
      std::string job;
      EXPECT_TRUE(json_spirit::object_get(l, "job", job));
      EXPECT_EQ(job, "def-7");
      std::string event;
      json_spirit::object_get(l, "event", event);
      if (event != "alert") continue;
      std::string id;
      int code = 0, level = 0, facility = 0, module = 0, type = -1;
      bool common = true;
      ASSERT_TRUE(json_spirit::object_get(l, "id", id));
      ASSERT_TRUE(json_spirit::object_get(l, "code", code) && json_spirit::object_get(l, "level", level) &&
                  json_spirit::object_get(l, "facility", facility) &&
                  json_spirit::object_get(l, "module", module) &&
                  json_spirit::object_get(l, "message_type", type) && json_spirit::object_get(l, "common", common));
      EXPECT_EQ(code, c.alert_code);
      EXPECT_EQ(level, 7);
      EXPECT_EQ(facility, 3);
      EXPECT_EQ(module, 0x1d);
      EXPECT_EQ(type, 0);
      EXPECT_FALSE(common);
      char expected[24];
      std::snprintf(expected, sizeof expected, "0x70000031d%07x", code);
      EXPECT_EQ(id, expected);
    }
  }
}

TEST(JobDriver, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {JOBDRIVER},
      {JOBDRIVER, "-x", "soon", "f.json"},
      {JOBDRIVER, "-q", "f.json"},
      {JOBDRIVER, "a.json", "b.json"},
  };
  for (const auto& argv : cases) {
    const test::Run_Result r = test::run_command(argv, 10000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 64);
  }
  const test::Run_Result r = test::run_command({JOBDRIVER, "-L", "/nonexistent/lib.so", "f.json"}, 10000);
  EXPECT_EQ(r.status, 65);
}

}  // namespace
