// Parsers of job sources and options: stop reasons, missing keys, values of
// the wrong shape, and records written back and read again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "ndmp/job/options_parsers.h"
#include "ndmp/job/source_parsers.h"
#include "platform/yajl/yajl_gen.h"

namespace {

using ndmp::Backup_Options;
using ndmp::Backup_Source;
using ndmp::Restore_Options;
using ndmp::Restore_Source;

enum Which { BACKUP_SOURCE, RESTORE_SOURCE, BACKUP_OPTIONS, RESTORE_OPTIONS };

// What a parse reports: PARSE_OK or not, the parser's err() and the error log.
struct Outcome {
  bool ok;
  int err;
  std::vector<std::string> log;  // the LM_ERROR lines
};

// Parses `text` with a fresh parser of that kind; the record goes to *record.
template <typename P, typename R>
Outcome run_parser(const std::string& text, std::shared_ptr<R>* record) {
  // Made before the parser, so everything it logs while parsing is captured.
  test::Log_Capture capture;
  P parser;
  const bool ok = parser.parse(text) == YAJL_Handler::PARSE_OK;
  auto result = parser.result();
  if (record) {
    // Keep the record alive with the reference the parser handed out.
    auto* holder = new decltype(result)(result);
    *record = std::shared_ptr<R>(static_cast<R*>(result.get()), [holder](R*) { delete holder; });
  }
  // err() is read even after PARSE_OK; the cases expect 0 then.
  Outcome out{ok, parser.err(), {}};
  for (const test::Log_Line& l : capture.lines())
    if (l.priority == LM_ERROR) out.log.push_back(l.text);
  return out;
}

// Runs a parser of the given kind and drops its record; RESTORE_OPTIONS falls out of the switch to
// the last return, which also serves any other value.
Outcome parse(Which which, const std::string& text) {
  switch (which) {
    case BACKUP_SOURCE:
      return run_parser<ndmp::Backup_Source_Parser, Backup_Source>(text, nullptr);
    case RESTORE_SOURCE:
      return run_parser<ndmp::Restore_Source_Parser, Restore_Source>(text, nullptr);
    case BACKUP_OPTIONS:
      return run_parser<ndmp::Backup_Options_Parser, Backup_Options>(text, nullptr);
    case RESTORE_OPTIONS:
      break;
  }
  return run_parser<ndmp::Restore_Options_Parser, Restore_Options>(text, nullptr);
}

// The error line logged per missing required key: lack("id") gives "...lack of 'id'.\n".
std::string lack(const char* key) {
  return std::string("Failed to parse job definition source, lack of '") + key + "'.\n";
}

struct Stop_Case {
  const char* name;
  Which which;
  const char* text;
  bool ok;
  int err;
  std::vector<std::string> log;
};

TEST(JobPartParsers, StopReasons) {
  // err values as these cases show them: 7 when a required key is missing, one line per missing
  // key in the order id, catalog_uuid, entries, with an object under entries counting as missing;
  // 9 for a wrong-shaped value inside the record, such as an array for a string or a number in
  // env; 5 for a string or array under compression_level, env or tapesrvd_address. A backup source
  // refuses an array under an unknown key that a restore source skips.
  const Stop_Case cases[] = {
      {"backup source complete", BACKUP_SOURCE, R"({"id":"s","minor_resource_id":"r"})", true, 0, {}},
      {"backup source without resource", BACKUP_SOURCE, R"({"id":"s","name":"n"})", false, 7,
       {lack("minor_resource_id")}},
      {"restore source with only a name", RESTORE_SOURCE, R"({"name":"n"})", false, 7,
       {lack("id"), lack("catalog_uuid"), lack("entries")}},
      {"restore source empty entries", RESTORE_SOURCE, R"({"id":"s","catalog_uuid":"c","entries":[]})", true, 0,
       {}},
      {"restore source entries as a string", RESTORE_SOURCE, R"({"id":"s","catalog_uuid":"c","entries":"v"})",
       false, 9, {}},
      {"restore source entries as an object", RESTORE_SOURCE,
       R"({"id":"s","catalog_uuid":"c","entries":{"a":"v"}})", false, 7, {lack("entries")}},
      {"backup source unknown object holding a string", BACKUP_SOURCE,
       R"({"id":"s","minor_resource_id":"r","x":{"a":"b"}})", false, 9, {}},
      {"backup source unknown key with string and number", BACKUP_SOURCE,
       R"({"id":"s","minor_resource_id":"r","x":"y","z":5})", true, 0, {}},
      {"backup options string level", BACKUP_OPTIONS, R"({"compression_level":"3"})", false, 5, {}},
      {"backup options string env", BACKUP_OPTIONS, R"({"env":"A"})", false, 5, {}},
      {"backup options number in env", BACKUP_OPTIONS, R"({"env":{"A":1}})", false, 9, {}},
      {"restore options string env", RESTORE_OPTIONS, R"({"env":"A"})", false, 5, {}},
      {"restore options number ignored", RESTORE_OPTIONS, R"({"tapesrvd_address":5})", true, 0, {}},
      // An array where a string is expected is refused, never read in part.
      {"backup source array id", BACKUP_SOURCE, R"({"id":["a","b"],"minor_resource_id":"r"})", false, 9, {}},
      {"backup source array under unknown key", BACKUP_SOURCE, R"({"id":"s","minor_resource_id":"r","x":[]})",
       false, 9, {}},
      {"restore source array catalog", RESTORE_SOURCE, R"({"id":"s","catalog_uuid":["c"],"entries":[]})", false, 9,
       {}},
      {"restore source array under unknown key", RESTORE_SOURCE,
       R"({"id":"s","catalog_uuid":"c","entries":[],"x":["y"]})", true, 0, {}},
      {"backup options array address", BACKUP_OPTIONS, R"({"tapesrvd_address":["h1","h2"]})", false, 5, {}},
      {"backup options array in env", BACKUP_OPTIONS, R"({"env":{"A":["x","y"]}})", false, 9, {}},
      {"restore options array address", RESTORE_OPTIONS, R"({"tapesrvd_address":["h"]})", false, 5, {}},
      {"restore options array unknown", RESTORE_OPTIONS, R"({"x":["h"]})", false, 9, {}},
  };
  for (const Stop_Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = parse(c.which, c.text);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.log, c.log);
  }
}

TEST(JobPartParsers, BackupSourceValues) {
  std::shared_ptr<Backup_Source> s;
  const Outcome o = run_parser<ndmp::Backup_Source_Parser, Backup_Source>(
      R"({"id":"a","name":"n","minor_resource_id":"r","minor_resource_name":"rn","id":"b"})", &s);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(s->id(), "b");  // a later duplicate wins
  EXPECT_EQ(s->name(), "n");
  EXPECT_EQ(s->minor_resource_id(), "r");
  EXPECT_EQ(s->minor_resource_name(), "rn");
}

// The non-string {} in entries is skipped, the array under "other" is ignored, and a second
// entries key appends rather than replacing, giving /v1, /v2, /v3.
TEST(JobPartParsers, RestoreSourceEntries) {
  std::shared_ptr<Restore_Source> s;
  const Outcome o = run_parser<ndmp::Restore_Source_Parser, Restore_Source>(
      R"({"id":"a","catalog_uuid":"c","entries":["/v1",{},"/v2"],"other":["no"],"entries":["/v3"]})",
      &s);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(s->catalog_uuid(), "c");
  EXPECT_EQ(std::vector<std::string>(s->entries().begin(), s->entries().end()),
            (std::vector<std::string>{"/v1", "/v2", "/v3"}));
}

// Text that `generate` writes for a record.
template <typename R>
std::string written(R& record) {
  // Writes the record through a fresh generator; taking its text must succeed.
  YAJL_Gen w;
  record.generate(w.get());
  std::string text;
  EXPECT_TRUE(w.text(text));
  return text;
}

TEST(JobPartParsers, OptionsValues) {
  std::shared_ptr<Backup_Options> b;
  ASSERT_TRUE((run_parser<ndmp::Backup_Options_Parser, Backup_Options>(
                   R"({"compression":"zstd","compression_level":-4,"tapesrvd_address":"h",)"
                   R"("env":{"A":"1"},"x":{"B":"2"},"y":"z"})",
                   &b))
                  .ok);
  EXPECT_EQ(b->compression(), COMPR_ZSTD);
  EXPECT_EQ(b->compression_level(), -4);
  EXPECT_EQ(b->tapesrvd_address(), "h");
  // String pairs in an object under an unknown key join env, so "x":{"B":"2"} adds B; the bare
  // "y":"z" is ignored, and the counts not given keep the defaults 1000 and 3.
  EXPECT_EQ(b->env(), (Backup_Options::env_type{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(b->monitor_max_count(), 1000);
  EXPECT_EQ(b->log_level(), 3);

  // A number under "compression" is taken without effect.
  ASSERT_TRUE((run_parser<ndmp::Backup_Options_Parser, Backup_Options>(R"({"compression":3})", &b)).ok);
  EXPECT_EQ(b->compression(), COMPR_NONE);

  // A name that is no method's is kept as given, for the run to refuse,
  // and written back as given.
  for (const char* name : {"lz4", ""}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE((run_parser<ndmp::Backup_Options_Parser, Backup_Options>(
                     std::string(R"({"compression":")") + name + "\"}", &b))
                    .ok);
    // COMPR_MAX marks the unknown name, while compression_name keeps its text.
    EXPECT_EQ(b->compression(), COMPR_MAX);
    EXPECT_EQ(b->compression_name(), name);
    std::shared_ptr<Backup_Options> again;
    // Parsing the written text again must give the same enum value and name.
    ASSERT_TRUE((run_parser<ndmp::Backup_Options_Parser, Backup_Options>(written(*b), &again)).ok);
    EXPECT_EQ(again->compression(), COMPR_MAX);
    EXPECT_EQ(again->compression_name(), name);
  }

  std::shared_ptr<Restore_Options> r;
  ASSERT_TRUE((run_parser<ndmp::Restore_Options_Parser, Restore_Options>(
                   R"({"tapesrvd_address":"h","env":{"A":"1","A":"2"}})", &r))
                  .ok);
  EXPECT_EQ(r->tapesrvd_address(), "h");
  // A repeated env key keeps the later value, so A is 2.
  EXPECT_EQ(r->env(), (Restore_Options::env_type{{"A", "2"}}));
}

// A parse stopped by a missing minor_resource_id still hands out its record, holding the id read
// before the stop.
TEST(JobPartParsers, StoppedParseStillGivesTheRecord) {
  std::shared_ptr<Backup_Source> s;
  const Outcome o =
      run_parser<ndmp::Backup_Source_Parser, Backup_Source>(R"({"id":"kept","name":"n"})", &s);
  EXPECT_FALSE(o.ok);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id(), "kept");
}

// Each record is written, compared with the expected text, then parsed again without error; at the
// end two records go through write, parse and write and must read the same.
TEST(JobPartParsers, WrittenRecordsParseBack) {
  struct Case {
    const char* name;
    std::string text;
    Which which;
    std::string expected;
  };
  Backup_Source bs_min;
  Backup_Source bs;
  bs.id("s");
  bs.name("n");
  bs.minor_resource_id("r");
  bs.minor_resource_name("rn");
  Restore_Source rs_min;
  Restore_Source rs;
  rs.id("s");
  rs.name("n");
  rs.catalog_uuid("c");
  rs.entries() = {"/a", "/b"};
  Backup_Options bo_min;
  Backup_Options bo;
  bo.tapesrvd_address("10.0.0.1");
  bo.compression(COMPR_LZOP);
  bo.compression_level(9);
  // Given B first, but the expected text writes env as A then B.
  bo.env() = {{"B", "2"}, {"A", "1"}};
  Restore_Options ro_min;
  Restore_Options ro;
  ro.tapesrvd_address("h");
  ro.env() = {{"X", "y"}};

  // The expected texts show what writing keeps: id and the type's required keys appear even when
  // unset, name and minor_resource_name only when set, env only when non-empty, and default backup
  // options write compression "none" at level 1.
  const Case cases[] = {
      {"empty backup source", written(bs_min), BACKUP_SOURCE, R"({"id":"","minor_resource_id":""})"},
      {"backup source", written(bs), BACKUP_SOURCE,
       R"({"id":"s","name":"n","minor_resource_id":"r","minor_resource_name":"rn"})"},
      {"empty restore source", written(rs_min), RESTORE_SOURCE, R"({"id":"","catalog_uuid":"","entries":[]})"},
      {"restore source", written(rs), RESTORE_SOURCE,
       R"({"id":"s","name":"n","catalog_uuid":"c","entries":["/a","/b"]})"},
      {"default backup options", written(bo_min), BACKUP_OPTIONS,
       R"({"tapesrvd_address":"","compression":"none","compression_level":1})"},
      {"backup options", written(bo), BACKUP_OPTIONS,
       R"({"tapesrvd_address":"10.0.0.1","compression":"lzop","compression_level":9,"env":{"A":"1","B":"2"}})"},
      {"default restore options", written(ro_min), RESTORE_OPTIONS, R"({"tapesrvd_address":""})"},
      {"restore options", written(ro), RESTORE_OPTIONS, R"({"tapesrvd_address":"h","env":{"X":"y"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
    const Outcome o = parse(c.which, c.text);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.err, 0);
  }

  // And the values come back.
  std::shared_ptr<Restore_Source> rs2;
  ASSERT_TRUE((run_parser<ndmp::Restore_Source_Parser, Restore_Source>(written(rs), &rs2)).ok);
  // Comparing written forms checks every written field at once.
  EXPECT_EQ(written(*rs2), written(rs));
  std::shared_ptr<Backup_Options> bo2;
  ASSERT_TRUE((run_parser<ndmp::Backup_Options_Parser, Backup_Options>(written(bo), &bo2)).ok);
  EXPECT_EQ(written(*bo2), written(bo));
}

}  // namespace
