// Jobs for tests: definitions from JSON text, a sink that records what a
// run reports, and the parser creators of the NDMP jobs.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jobs/job.h"
#include "platform/jobs/job_definition.h"
#include "platform/jobs/job_report_sink.h"

namespace test {

class Recording_Sink : public Job_Report_Sink {
 public:
  void report(const json_spirit::Object& line) override;

  // The events in order, as "start", "log:<text>", "record:<state>",
  // "failure:<code>", "alert:<code>" and the plain final names.
  std::vector<std::string> events();
  std::vector<json_spirit::Object> lines();
  // events() separated by spaces, but those that begin with `skip`
  std::string joined(const std::string& skip = std::string());

 private:
  std::mutex lock_;
  std::vector<json_spirit::Object> lines_;
};

// A definition from its JSON text, its source and options read by the NDMP
// parsers of its type; fails the test when it does not load.
Job_Definition_Ptr definition_from(const std::string& text);

}  // namespace test
