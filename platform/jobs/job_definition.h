// A job definition: what a job does, read from one JSON file. The source
// and options parts are read by the parsers of the kind of job, which the
// loader is given.
#ifndef PLATFORM_JOBS_JOB_DEFINITION_H
#define PLATFORM_JOBS_JOB_DEFINITION_H

#include <ace/Refcounted_Auto_Ptr.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brt/rate_controller.h"
#include "platform/jobs/job_source.h"
#include "platform/jobs/job_types.h"
#include "platform/jobs/object_creator_t.h"
#include "platform/json_value/json_spirit_value.h"
#include "platform/yajl/yajl_handler.h"

class Job_Target {
 public:
  const std::string& id() const { return id_; }  // storage pool
  const std::string& device_id() const { return device_id_; }
  const std::string& location() const { return location_; }

 private:
  friend class Job_Definition;
  std::string id_;
  std::string device_id_;
  std::string location_;
};

class Job_Schedule {
 public:
  explicit Job_Schedule(int type) : type_(type) {}
  int type() const { return type_; }

 private:
  int type_;
};

class Job_Definition;
typedef ACE_Refcounted_Auto_Ptr<Job_Definition, ACE_Thread_Mutex> Job_Definition_Ptr;

// The parser creators for the source and options of one definition type;
// a null creator leaves that part unread.
struct Job_Part_Parsers {
  Object_Creator_T<YAJL_Handler>* source = nullptr;
  Object_Creator_T<YAJL_Handler>* options = nullptr;
};
typedef std::function<Job_Part_Parsers(int type)> Job_Parser_Lookup;

class Job_Definition {
 public:
  typedef ACE_Refcounted_Auto_Ptr<Job_Schedule, ACE_Thread_Mutex> Schedule_Ptr;
  typedef ACE_Refcounted_Auto_Ptr<Job_Source, ACE_Thread_Mutex> Source_Ptr;
  typedef ACE_Refcounted_Auto_Ptr<Job_Options, ACE_Thread_Mutex> Options_Ptr;

  Job_Definition();

  // Reads a definition file: an object with "type" (integer, required),
  // "subtype", "id" and "uid" (required), "host_id", "agent", "name",
  // "precondition", "pre_action", "post_action", the booleans
  // "ignore_pre_action_failure", "ignore_post_action_failure",
  // "run_post_action_always", "server_side_dedup", the integers
  // "max_seconds_retry", "resumption_buffer_size", the texts
  // "backup_protection_password", "rate_limits" (object of the two lists),
  // "target" {"id", "device_id", "location"}, "schedules" [{"type"}], and
  // "source" and "options" objects read by the parsers that `lookup` gives
  // for the type: when it gives parsers, "source" is required and a missing
  // "options" is read as {}. Null, with `error` saying why, when any of it
  // is wrong.
  static Job_Definition_Ptr load(const char* path, const Job_Parser_Lookup& lookup, std::string& error);
  // The same from a parsed document.
  static Job_Definition_Ptr from_object(const json_spirit::Object& doc, const Job_Parser_Lookup& lookup,
                                        std::string& error);

  int type() const { return type_; }
  int subtype() const { return subtype_; }
  const std::string& id() const { return id_; }
  const std::string& uid() const { return uid_; }
  const std::string& host_id() const { return host_id_; }
  const std::string& agent() const { return agent_; }
  const std::string& name() const { return name_; }
  const std::string& precondition() const { return precondition_; }
  const std::string& pre_action() const { return pre_action_; }
  const std::string& post_action() const { return post_action_; }
  bool ignore_pre_action_failure() const { return ignore_pre_action_failure_; }
  bool ignore_post_action_failure() const { return ignore_post_action_failure_; }
  bool run_post_action_always() const { return run_post_action_always_; }
  const std::string& backup_protection_password() const { return backup_protection_password_; }
  int max_seconds_retry() const { return max_seconds_retry_; }
  uint64_t resumption_buffer_size() const { return resumption_buffer_size_; }
  bool server_side_dedup() const { return server_side_dedup_; }
  const Rate_Limits& rate_limits() const { return rate_limits_; }
  const Job_Target& target() const { return target_; }
  Job_Target& target() { return target_; }

  std::vector<Schedule_Ptr> schedules;
  Source_Ptr source;
  Options_Ptr options;

 private:
  int type_;
  int subtype_;
  std::string id_;
  std::string uid_;
  std::string host_id_;
  std::string agent_;
  std::string name_;
  std::string precondition_;
  std::string pre_action_;
  std::string post_action_;
  bool ignore_pre_action_failure_;
  bool ignore_post_action_failure_;
  bool run_post_action_always_;
  std::string backup_protection_password_;
  int max_seconds_retry_;
  uint64_t resumption_buffer_size_;
  bool server_side_dedup_;
  Rate_Limits rate_limits_;
  Job_Target target_;
};

#endif
