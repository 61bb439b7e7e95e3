// The job driver program runs a definition file through the loaded agent
// library and prints the run's events and alerts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// A run's exit status and each output line that parsed as a JSON object, in order.
struct Driver_Run {
  int status;
  std::vector<json_spirit::Object> lines;
};

Driver_Run drive(const std::string& definition, std::vector<std::string> extra = {}) {
  test::Temp_Dir dir;
  // A product server that is not there: port 1 refuses at once.
  const std::string settings = dir.path() + "/etc/opt/brenvik/vellisk3/agent";
  std::filesystem::create_directories(settings);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command runs; the same holds for the definition below.
  std::ofstream(settings + "/upstream.json") << R"({"host": "127.0.0.1", "port": 1})";
  test::Scoped_Env root("VELLISK3_ROOT", dir.path().c_str());
  const std::string path = dir.file("definition.json");
  std::ofstream(path) << definition;
  // The definition path goes last, after the extra options, as the driver's only operand; two
  // files is a usage error.
  std::vector<std::string> argv = {JOBDRIVER, "-L", TAPEAGENT, "-t", "30"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  const test::Run_Result r = test::run_command(argv, 60000);
  EXPECT_TRUE(r.finished);
  Driver_Run out{r.status, {}};
  size_t start = 0;
  // For output "a\nb" the pieces are "a" and "b": a last line without a newline ends at size(),
  // and a trailing newline moves start to size(), so no empty line is parsed.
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

// Joins the lines' event names with spaces, giving strings such as "start alert failure".
std::string events_of(const Driver_Run& run) {
  std::string out;
  for (const json_spirit::Object& l : run.lines) {
    std::string e;
    json_spirit::object_get(l, "event", e);
    out += (out.empty() ? "" : " ") + e;
  }
  return out;
}

// Shared head left open: each case appends its type and the rest. Every definition has a
// post-action, yet only the case with run_post_action_always expects its log event.
const char* const HEAD = R"({"id":"def-7","uid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","post_action":"echo done",)";

TEST(JobDriver, RunsDefinitionsEndToEnd) {
  struct Case {
    const char* name;
    std::string definition;
    std::vector<std::string> extra;
    int status;
    std::string events;
    int alert_code;  // 0: none expected
    bool common;     // a common catalog code: the id is the bare code
  };
  // Exit statuses as the cases pin them: 1 when the job fails, 2 when canceled, 4 when the
  // precondition fails, 65 for a definition that does not load or is not JSON, 66 when no job
  // exists for its type.
  const Case cases[] = {
      // No product server answers: each executor fails at its first step.
      {"backup finds no product server",
       std::string(HEAD) + R"("type":1,"source":{"id":"s","minor_resource_id":"res-1"},)"
                           R"("options":{"tapesrvd_address":"127.0.0.1","compression":"zstd"}})",
       {"-c", "50"}, 1, "start alert failure", 1, false},
      {"restore without its catalog record",
       std::string(HEAD) + R"("type":2,"source":{"id":"s","catalog_uuid":"c","entries":["/v"]}})", {}, 1,
       "start alert failure", 44, true},
      {"post action always runs", std::string(HEAD) + R"("type":2,"run_post_action_always":true,)"
                                                      R"("source":{"id":"s","catalog_uuid":"c","entries":[]}})",
       {}, 1, "start alert log failure", 44, true},
      // The cancel lands while the pre-action runs, or before the run
      // began: never does the run reach its work.
      // Without options the job has the parser's defaults.
      {"backup without options finds no product server",
       std::string(HEAD) + R"("type":1,"source":{"id":"s","minor_resource_id":"res-1"}})", {}, 1,
       "start alert failure", 1, false},
      {"canceled at once",
       std::string(HEAD) + R"("type":1,"pre_action":"sleep 1","source":{"id":"s","minor_resource_id":"r"}})",
       {"-x", "0"}, 2, "start canceled", 0, false},
      {"precondition not met", std::string(HEAD) + R"("type":1,"precondition":"exit 1",)"
                                                   R"("source":{"id":"s","minor_resource_id":"r"}})",
       {}, 4, "record", 0, false},
      {"source missing a key", std::string(HEAD) + R"("type":1,"source":{"id":"s"}})", {}, 65, "", 0, false},
      {"no job for the type", std::string(HEAD) + R"("type":5})", {}, 66, "", 0, false},
      {"not JSON", "{", {}, 65, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Driver_Run run = drive(c.definition, c.extra);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(events_of(run), c.events);
    for (const json_spirit::Object& l : run.lines) {
      std::string job;
      // Every line names the definition's id, def-7, not its uid.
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
      EXPECT_EQ(common, c.common);
      // Both id forms are 18 characters, so 24 leaves room for the terminator.
      char expected[24];
      // A common alert's id is its code in 16 hex digits: code 44 gives "0x000000000000002c".
      if (c.common) {
        std::snprintf(expected, sizeof expected, "0x%016x", c.alert_code);
        EXPECT_EQ(id, expected);
        continue;
      }
      // Other alerts carry fixed level, facility, module and message type, and their id puts the
      // code in the last 7 hex digits: code 1 gives "0x70000031d0000001".
      EXPECT_EQ(level, 7);
      EXPECT_EQ(facility, 3);
      EXPECT_EQ(module, 0x1d);
      EXPECT_EQ(type, 0);
      std::snprintf(expected, sizeof expected, "0x70000031d%07x", code);
      EXPECT_EQ(id, expected);
    }
  }
}

// A definition the loader refuses is said in one line, and nothing runs.
TEST(JobDriver, MalformedDefinitionsRefusedInOneLine) {
  // Runs without -t and without a settings dir; the refusal must be one newline-ended line that
  // starts with "jobdriver: <path>: " and quotes the missing key, with status 65.
  const struct Case {
    const char* name;
    std::string definition;
    const char* said;
  } cases[] = {
      {"backup without source", std::string(HEAD) + R"("type":1,"options":{}})", "\"source\" is missing"},
      {"restore without source", std::string(HEAD) + R"("type":2})", "\"source\" is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Temp_Dir dir;
    const std::string path = dir.file("definition.json");
    std::ofstream(path) << c.definition;
    const test::Run_Result r = test::run_command({JOBDRIVER, "-L", TAPEAGENT, path}, 30000, true);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 65);
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(r.output.rfind("jobdriver: " + path + ": ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    // The only newline is the last character, so exactly one line was written.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
  }
}

// Each argument list exits 64: no file, a non-numeric -x, an unknown option, two files, a negative
// -w; f.json never exists, yet these are refused with 64.
TEST(JobDriver, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {JOBDRIVER},
      {JOBDRIVER, "-x", "soon", "f.json"},
      {JOBDRIVER, "-q", "f.json"},
      {JOBDRIVER, "a.json", "b.json"},
      {JOBDRIVER, "-L", TAPEAGENT, "-w", "-5", "f.json"},
  };
  for (const auto& argv : cases) {
    const test::Run_Result r = test::run_command(argv, 10000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 64);
  }
  // With a library path that does not exist the status is 65, not 64.
  const test::Run_Result r = test::run_command({JOBDRIVER, "-L", "/nonexistent/lib.so", "f.json"}, 10000);
  EXPECT_EQ(r.status, 65);
}

}  // namespace
