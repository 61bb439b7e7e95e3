/*
 * Builds a job definition from a JSON file or object. "type", "id" and "uid" are required, while
 * scalar options, rate limits, a target and schedules are read when present. The "source" and
 * "options" parts are parsed by parsers that a lookup picks by type. Any failure returns an empty
 * pointer and a message in `error`, and the partly filled definition is dropped with it.
 */
#include "platform/jobs/job_definition.h"

#include <memory>
#include <new>

#include "brt/yajl_parser.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"

using json_spirit::Object;
using json_spirit::Value;

namespace {

// Parses one part with a parser of the creator; the parse must succeed. A
// part the type has a parser for is always read, so the job gets a record:
// a required one must be there, any other is read as an empty object.
template <typename T>
bool read_part(const Object& doc, const char* key, bool required, Object_Creator_T<YAJL_Handler>* creator,
               ACE_Refcounted_Auto_Ptr<T, ACE_Thread_Mutex>& out, std::string& error) {
  // A type with no parser for this part reads nothing and leaves `out` as it was.
  if (!creator) return true;
  static const Value empty_part{Object()};
  const Value* v = json_spirit::object_get_value(doc, key);
  if (!v && required) {
    error = std::string("\"") + key + "\" is missing";
    return false;
  }
  // An optional part that is absent is parsed as {}.
  if (!v) v = &empty_part;
  if (v->type() != json_spirit::obj_type) {
    error = std::string("\"") + key + "\" is not an object";
    return false;
  }
  // The parsers take JSON text, so the part is written back to text first.
  std::string text;
  if (!json_spirit::generate_json(*v, text)) {
    error = std::string("\"") + key + "\" cannot be written back";
    return false;
  }
  YAJL_Handler* handler = creator->create();
  if (!handler) {
    error = "out of memory";
    return false;
  }
  // The handler goes back to its creator's destroy on every return path below.
  std::unique_ptr<YAJL_Handler, std::function<void(YAJL_Handler*)>> owned(
      handler, [creator](YAJL_Handler* h) { creator->destroy(h); });
  // The creators of a part make parsers of that part's record.
  auto* parser = static_cast<YAJL_Parser<T>*>(handler);
  const YAJL_Handler::Parse_Status st = parser->parse(text);
  // `out` takes the parser's result even when the parse fails.
  out = parser->result();
  if (st != YAJL_Handler::PARSE_OK) {
    error = std::string("\"") + key + "\": " + parser->error();
    return false;
  }
  // A parse that reports success but yields no record still fails.
  if (!out.get()) {
    error = std::string("\"") + key + "\": no record";
    return false;
  }
  return true;
}

template <typename T>
bool optional(const Object& doc, const char* key, T& out, std::string& error) {
  // An absent key succeeds and keeps the constructor's default; a present one of the wrong type
  // fails.
  if (!json_spirit::object_get_value(doc, key)) return true;
  if (json_spirit::object_get(doc, key, out)) return true;
  error = std::string("\"") + key + "\" has the wrong type";
  return false;
}

}  // namespace

// These defaults stay in place for every optional key the document lacks.
Job_Definition::Job_Definition()
    : type_(0),
      subtype_(JOB_DEFINITION_SUBTYPE_FULL),
      ignore_pre_action_failure_(false),
      ignore_post_action_failure_(false),
      run_post_action_always_(false),
      max_seconds_retry_(0),
      resumption_buffer_size_(0),
      server_side_dedup_(false) {}

Job_Definition_Ptr Job_Definition::load(const char* path, const Job_Parser_Lookup& lookup, std::string& error) {
  Value doc;
  if (!json_spirit::load_json(path, doc, 0, &error)) return Job_Definition_Ptr();
  // A document that reads but has no object at its root is refused.
  if (doc.type() != json_spirit::obj_type) {
    error = "a job definition is an object";
    return Job_Definition_Ptr();
  }
  return from_object(doc.get_obj(), lookup, error);
}

Job_Definition_Ptr Job_Definition::from_object(const Object& doc, const Job_Parser_Lookup& lookup,
                                               std::string& error) {
  // Allocation failure returns the empty pointer.
  Job_Definition_Ptr def(new (std::nothrow) Job_Definition());
  if (!def.get()) {
    error = "out of memory";
    return def;
  }
  Job_Definition& d = *def;
  // The type is read first because it selects the part parsers below.
  if (!json_spirit::object_get(doc, "type", d.type_)) {
    error = "\"type\" is missing or not an integer";
    return Job_Definition_Ptr();
  }
  if (!json_spirit::object_get(doc, "id", d.id_) || !json_spirit::object_get(doc, "uid", d.uid_)) {
    error = "\"id\" and \"uid\" are required texts";
    return Job_Definition_Ptr();
  }
  // The && chain stops at the first key that fails, and that key's message is the one left in
  // `error`.
  const bool fields_ok =
      optional(doc, "subtype", d.subtype_, error) && optional(doc, "host_id", d.host_id_, error) &&
      optional(doc, "agent", d.agent_, error) && optional(doc, "name", d.name_, error) &&
      optional(doc, "precondition", d.precondition_, error) && optional(doc, "pre_action", d.pre_action_, error) &&
      optional(doc, "post_action", d.post_action_, error) &&
      optional(doc, "ignore_pre_action_failure", d.ignore_pre_action_failure_, error) &&
      optional(doc, "ignore_post_action_failure", d.ignore_post_action_failure_, error) &&
      optional(doc, "run_post_action_always", d.run_post_action_always_, error) &&
      optional(doc, "backup_protection_password", d.backup_protection_password_, error) &&
      optional(doc, "max_seconds_retry", d.max_seconds_retry_, error) &&
      optional(doc, "resumption_buffer_size", d.resumption_buffer_size_, error) &&
      optional(doc, "server_side_dedup", d.server_side_dedup_, error);
  if (!fields_ok) return Job_Definition_Ptr();

  if (const Value* rl = json_spirit::object_get_value(doc, "rate_limits")) {
    if (rl->type() != json_spirit::obj_type || !d.rate_limits_.from_array_in_object(rl->get_obj(), false)) {
      error = "\"rate_limits\" is not valid";
      return Job_Definition_Ptr();
    }
  }
  if (const Value* t = json_spirit::object_get_value(doc, "target")) {
    if (t->type() != json_spirit::obj_type || !optional(t->get_obj(), "id", d.target_.id_, error) ||
        !optional(t->get_obj(), "device_id", d.target_.device_id_, error) ||
        !optional(t->get_obj(), "location", d.target_.location_, error)) {
      // The message a failing sub-key set is kept; the generic one is written only when `error` is
      // still empty.
      if (error.empty()) error = "\"target\" is not an object";
      return Job_Definition_Ptr();
    }
  }
  if (const Value* s = json_spirit::object_get_value(doc, "schedules")) {
    if (s->type() != json_spirit::array_type) {
      error = "\"schedules\" is not an array";
      return Job_Definition_Ptr();
    }
    for (const Value& entry : s->get_array()) {
      int type = 0;
      if (entry.type() != json_spirit::obj_type || !json_spirit::object_get(entry.get_obj(), "type", type)) {
        error = "a schedule is an object with an integer \"type\"";
        return Job_Definition_Ptr();
      }
      // Only each entry's "type" is kept; its other keys are not read.
      d.schedules.push_back(Schedule_Ptr(new Job_Schedule(type)));
    }
  }

  // With no lookup a default Job_Part_Parsers is used, and read_part skips any part whose creator
  // is null.
  const Job_Part_Parsers parsers = lookup ? lookup(d.type_) : Job_Part_Parsers();
  // "source" must be present; "options" may be absent.
  if (!read_part(doc, "source", true, parsers.source, d.source, error) ||
      !read_part(doc, "options", false, parsers.options, d.options, error))
    return Job_Definition_Ptr();
  return def;
}
