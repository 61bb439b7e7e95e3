/*
 * Recording_Sink keeps each reported line under its mutex and turns copies of them into short
 * event strings that tests compare. definition_from reads JSON text and loads a Job_Definition,
 * handing from_object the NDMP backup or restore parsers that match the definition's type.
 */
#include "job_fixture.h"

#include <gtest/gtest.h>

#include "brt/object_creator_impl_t.h"
#include "ndmp/job/options_parsers.h"
#include "ndmp/job/source_parsers.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"

namespace test {

namespace {

typedef Object_Creator_T<YAJL_Handler> Parser_Creator;

// Gives the event name with its key field, so {"event":"record","state":3} becomes "record:3";
// when that field is absent, only the name.
std::string describe(const json_spirit::Object& line) {
  std::string event;
  json_spirit::object_get(line, "event", event);
  int n = 0;
  std::string text;
  if (event == "log" && json_spirit::object_get(line, "text", text)) return "log:" + text;
  if ((event == "failure" || event == "alert") && json_spirit::object_get(line, "code", n))
    return event + ":" + std::to_string(n);
  if (event == "record" && json_spirit::object_get(line, "state", n)) return "record:" + std::to_string(n);
  if (event == "progress" && json_spirit::object_get(line, "percent", n)) return "progress:" + std::to_string(n);
  return event;
}

}  // namespace

void Recording_Sink::report(const json_spirit::Object& line) {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(line);
}

// Returns a copy taken under the lock, so callers read it while reports keep arriving.
std::vector<json_spirit::Object> Recording_Sink::lines() {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::vector<std::string> Recording_Sink::events() {
  std::vector<std::string> out;
  for (const json_spirit::Object& l : lines()) out.push_back(describe(l));
  return out;
}

// Drops events starting with skip: skip "log" removes "log:x", and an empty skip keeps all.
std::string Recording_Sink::joined(const std::string& skip) {
  std::string out;
  for (const std::string& e : events())
    if (skip.empty() || e.compare(0, skip.size(), skip) != 0) out += (out.empty() ? "" : " ") + e;
  return out;
}

Job_Definition_Ptr definition_from(const std::string& text) {
  // Static so the pointers handed out by the lambda outlive it and every call; one set is shared
  // by all definitions.
  static Object_Creator_Impl_T<Parser_Creator, ndmp::Backup_Source_Parser> backup_source;
  static Object_Creator_Impl_T<Parser_Creator, ndmp::Backup_Options_Parser> backup_options;
  static Object_Creator_Impl_T<Parser_Creator, ndmp::Restore_Source_Parser> restore_source;
  static Object_Creator_Impl_T<Parser_Creator, ndmp::Restore_Options_Parser> restore_options;
  json_spirit::Value doc;
  std::string error;
  EXPECT_TRUE(json_spirit::parse_json(text, doc, &error)) << error;
  // Text that is not a JSON object gives null without reaching from_object.
  if (doc.type() != json_spirit::obj_type) return Job_Definition_Ptr();
  Job_Definition_Ptr def = Job_Definition::from_object(
      doc.get_obj(),
      [](int type) {
        Job_Part_Parsers p;
        // Types other than backup and restore get empty parsers.
        if (type == JOB_DEFINITION_BACKUP) {
          p.source = &backup_source;
          p.options = &backup_options;
        } else if (type == JOB_DEFINITION_RESTORE) {
          p.source = &restore_source;
          p.options = &restore_options;
        }
        return p;
      },
      error);
  EXPECT_TRUE(def.get()) << error;
  return def;
}

}  // namespace test
