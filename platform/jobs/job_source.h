// The two parts of a job definition that each kind of job reads its own
// way: where it works (source) and how (options).
#ifndef PLATFORM_JOBS_JOB_SOURCE_H
#define PLATFORM_JOBS_JOB_SOURCE_H

#include <yajl/yajl_gen.h>

#include <string>

class Job_Source {
 public:
  virtual ~Job_Source() {}

  const std::string& id() const { return id_; }
  void id(const std::string& text) { id_ = text; }
  const std::string& name() const { return name_; }
  void name(const std::string& text) { name_ = text; }

  // Writes the source as one JSON object.
  virtual void generate(yajl_gen_t* g) const = 0;

 private:
  std::string id_;
  std::string name_;
};

class Job_Options {
 public:
  virtual ~Job_Options() {}

  // Writes the options as one JSON object.
  virtual void generate(yajl_gen_t* g) = 0;
};

#endif
