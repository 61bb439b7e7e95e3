// The job creator: its arguments, the jobs it makes for each definition
// type, and definition files that do not load.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brt/object_creator_impl_t.h"
#include "job_fixture.h"
#include "ndmp/job/options_parsers.h"
#include "ndmp/job/source_parsers.h"
#include "platform/json_value/json_reader.h"
#include "ndmp/job/backup_options.h"
#include "ndmp/job/job_creator.h"
#include "ndmp/job/restore_options.h"

// The creator's exported C entry point: it returns a creator and sets *deleter to the function
// that ExportedFactory then frees it with.
extern "C" Job_Creator* _make_NDMP_Job_Creator(void (**deleter)(void*));

namespace {

// Builds a creator and runs init on args as a C-style argv, expecting init to return init_result.
// The char pointers point into this function's own copy of args, so they stay valid for the whole
// init call, and argv ends with a null entry that argc does not count, as in main's argv.
std::unique_ptr<NDMP_Job_Creator> creator_with(std::vector<std::string> args, int init_result = 0) {
  std::unique_ptr<NDMP_Job_Creator> c(new NDMP_Job_Creator());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // EXPECT rather than ASSERT, so the creator is still returned and its values checked when init's
  // result is wrong.
  EXPECT_EQ(c->init(static_cast<int>(args.size()), argv.data()), init_result);
  return c;
}

TEST(JobCreator, InitArguments) {
  struct Case {
    std::vector<std::string> args;
    int monitor_max_count;
    int log_level;
    // The value expected when -w is absent or refused.
    int lock_wait_seconds = 3600;
    int init_result = 0;  // -1: a usage error
  };
  // Rules the table pins down: -c ignores 0, non-numeric and missing values and -l ignores -5,
  // keeping 1000 and 3; a count too big for int becomes 2147483647; an unknown option is skipped;
  // scanning stops at the first non-option, argv[0] included, so after "prog" the -c 50 is never
  // read; -w 0 is kept, while a negative or non-numeric -w is a usage error that keeps 3600 yet
  // lets later options apply.
  const Case cases[] = {
      {{}, 1000, 3},
      {{"-c", "0", "-l", "-5"}, 1000, 3},
      {{"-c", "50"}, 50, 3},
      {{"-l", "7"}, 1000, 7},
      {{"-c50", "-l8"}, 50, 8},
      {{"prog", "-c", "50"}, 1000, 3},  // the first element is scanned too
      {{"-l", "9", "extra", "-c", "5"}, 1000, 9},
      {{"-z", "-c", "7"}, 7, 3},
      {{"-c", "abc"}, 1000, 3},
      {{"-c", "99999999999999"}, 2147483647, 3},
      {{"-c"}, 1000, 3},
      {{"-w", "5", "-c", "9"}, 9, 3, 5},
      {{"-w", "0"}, 1000, 3, 0},  // no wait at all
      {{"-w", "-2"}, 1000, 3, 3600, -1},
      {{"-w", "soon"}, 1000, 3, 3600, -1},
      {{"-w", "5s"}, 1000, 3, 3600, -1},
      {{"-w", "-1", "-c", "9"}, 9, 3, 3600, -1},  // the rest still read
  };
  for (const Case& c : cases) {
    // The arguments joined by spaces label each failure, since the cases have no names.
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    auto creator = creator_with(c.args, c.init_result);
    EXPECT_EQ(creator->monitor_max_count(), c.monitor_max_count);
    EXPECT_EQ(creator->log_level(), c.log_level);
    EXPECT_EQ(creator->lock_wait_seconds(), c.lock_wait_seconds);
  }
}

// The path a loader would take: init must accept argc 0 with a null argv, and the deleter must
// free the creator and also take a null pointer without failing.
TEST(JobCreator, ExportedFactory) {
  void (*deleter)(void*) = nullptr;
  Job_Creator* c = _make_NDMP_Job_Creator(&deleter);
  ASSERT_TRUE(c);
  ASSERT_TRUE(deleter);
  EXPECT_EQ(c->init(0, nullptr), 0);
  deleter(c);
  deleter(nullptr);
}

// The smallest sources each parser accepts: a backup needs id and minor_resource_id, a restore
// needs id, catalog_uuid and entries.
const char* const BACKUP_SOURCE = R"("source":{"id":"s","minor_resource_id":"r"})";
const char* const RESTORE_SOURCE = R"("source":{"id":"s","catalog_uuid":"c","entries":["/v"]})";

// Wraps parts in a definition of the given type with a fixed id and uid; parts follows a comma
// only when non-empty, so definition_text(3, "") closes right after the uid and definition_text(1,
// P) ends with ",P}".
std::string definition_text(int type, const std::string& parts) {
  return R"({"type":)" + std::to_string(type) + R"(,"id":"d","uid":"00000000-0000-0000-0000-000000000001")" +
         (parts.empty() ? "" : "," + parts) + "}";
}

TEST(JobCreator, DefinitionTypes) {
  // These settings differ from every default (1000, 3, 3600), so finding them in a definition's
  // options shows the creator put them there.
  auto creator = creator_with({"-c", "50", "-l", "7", "-w", "20"});
  struct Case {
    const char* name;
    int type;
    std::string parts;
    bool job;
  };
  // Only types 1 and 2 give a job; definition_from hands other types no parsers, and create
  // returns null for them.
  const Case cases[] = {
      {"backup", 1, std::string(BACKUP_SOURCE) + R"(,"options":{"tapesrvd_address":"h"})", true},
      {"restore", 2, std::string(RESTORE_SOURCE) + R"(,"options":{"env":{"A":"1"}})", true},
      {"backup without options", 1, BACKUP_SOURCE, true},
      {"restore without options", 2, RESTORE_SOURCE, true},
      {"other type", 3, "", false},
      {"type zero", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job_Definition_Ptr def = test::definition_from(definition_text(c.type, c.parts));
    ASSERT_TRUE(def.get());
    Job_Ptr job = creator->create(def);
    EXPECT_EQ(job.get() != nullptr, c.job);
    // The static_cast reads backup and restore options alike through their Common_Options base; a
    // definition without options skips the block.
    if (auto* opts = static_cast<ndmp::Common_Options*>(def->options.get())) {
      // Set before the job exists, whatever the kind of options.
      EXPECT_EQ(opts->monitor_max_count(), 50);
      EXPECT_EQ(opts->log_level(), 7);
      EXPECT_EQ(opts->lock_wait_seconds(), 20);
    }
  }
  EXPECT_FALSE(creator->create(Job_Definition_Ptr()).get());
}

// Each text is valid JSON that from_object must refuse with a message: missing or mistyped
// top-level fields, a bad source or options, a schedule without type, a boolean given as text, a
// non-object target. The picker ignores the type and always hands back the backup parsers.
TEST(JobDefinition, LoadFailures) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"no type", R"({"id":"d","uid":"u"})"},
      {"no uid", R"({"type":1,"id":"d"})"},
      {"type as text", R"({"type":"backup","id":"d","uid":"u"})"},
      {"no source", R"({"type":1,"id":"d","uid":"u","options":{}})"},
      {"source not an object", R"({"type":1,"id":"d","uid":"u","source":"s"})"},
      {"source missing a key", R"({"type":1,"id":"d","uid":"u","source":{"id":"s"}})"},
      {"options with an array", R"({"type":1,"id":"d","uid":"u","options":{"tapesrvd_address":["a"]}})"},
      {"schedule without type", R"({"type":1,"id":"d","uid":"u","schedules":[{}]})"},
      {"boolean as text", R"({"type":1,"id":"d","uid":"u","run_post_action_always":"yes"})"},
      {"target not an object", R"({"type":1,"id":"d","uid":"u","target":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json_spirit::Value doc;
    // Asserted so a failure below is from_object's, not the reader's.
    ASSERT_TRUE(json_spirit::parse_json(c.text, doc));
    std::string error;
    Job_Definition_Ptr def = Job_Definition::from_object(
        doc.get_obj(),
        [](int) {
          // Static so the pointers put into the returned Job_Part_Parsers remain valid after the
          // lambda returns and across cases.
          static Object_Creator_Impl_T<Object_Creator_T<YAJL_Handler>, ndmp::Backup_Source_Parser> s;
          static Object_Creator_Impl_T<Object_Creator_T<YAJL_Handler>, ndmp::Backup_Options_Parser> o;
          Job_Part_Parsers p;
          p.source = &s;
          p.options = &o;
          return p;
        },
        error);
    EXPECT_FALSE(def.get());
    EXPECT_FALSE(error.empty());
  }
}

// One definition carrying every top-level field, read back through the getters; schedules keep
// their order, so the type 7 schedule comes first.
TEST(JobDefinition, Fields) {
  Job_Definition_Ptr def = test::definition_from(
      R"({"type":1,"subtype":2,"id":"d","uid":"u","host_id":"h","name":"n","agent":"a",)"
      R"("precondition":"p","pre_action":"pre","post_action":"post","ignore_pre_action_failure":true,)"
      R"("ignore_post_action_failure":true,"run_post_action_always":true,"backup_protection_password":"pw",)"
      R"("max_seconds_retry":30,"resumption_buffer_size":4096,"server_side_dedup":true,)"
      R"("rate_limits":{"dest_rate_limits":[{"start_time":0,"end_time":3600,"max_bytes_per_second":10}]},)"
      R"("target":{"id":"pool","device_id":"dev","location":"/vol"},"schedules":[{"type":7},{"type":1}],)" +
      std::string(BACKUP_SOURCE) + "}");
  ASSERT_TRUE(def.get());
  EXPECT_EQ(def->subtype(), 2);
  EXPECT_EQ(def->host_id(), "h");
  EXPECT_EQ(def->agent(), "a");
  EXPECT_EQ(def->precondition(), "p");
  EXPECT_TRUE(def->ignore_pre_action_failure());
  EXPECT_TRUE(def->ignore_post_action_failure());
  EXPECT_TRUE(def->run_post_action_always());
  EXPECT_EQ(def->backup_protection_password(), "pw");
  EXPECT_EQ(def->max_seconds_retry(), 30);
  EXPECT_EQ(def->resumption_buffer_size(), 4096u);
  EXPECT_TRUE(def->server_side_dedup());
  EXPECT_EQ(def->target().location(), "/vol");
  EXPECT_EQ(def->target().device_id(), "dev");
  ASSERT_EQ(def->schedules.size(), 2u);
  EXPECT_EQ(def->schedules[0]->type(), 7);
  ASSERT_EQ(def->rate_limits().dest_rate_limits.size(), 1u);
  EXPECT_EQ(def->rate_limits().dest_rate_limits[0].max_bytes_per_second, 10u);
  EXPECT_STREQ(job_def_subtype_to_string(def->subtype(), 0), "incremental");
}

}  // namespace
