/*
 * Holds the minor resource id and name of the NAS volume a backup job works on, with setters and a
 * JSON generate override.
 */
#ifndef NDMP_JOB_BACKUP_SOURCE_H
#define NDMP_JOB_BACKUP_SOURCE_H

#include <string>

#include "platform/jobs/job_source.h"

namespace ndmp {

// The NAS volume resource a backup job works on.
class Backup_Source : public Job_Source {
 public:
  const std::string& minor_resource_id() const { return minor_resource_id_; }
  void minor_resource_id(const std::string& s) { minor_resource_id_ = s; }
  const std::string& minor_resource_name() const { return minor_resource_name_; }
  void minor_resource_name(const std::string& s) { minor_resource_name_ = s; }

  void generate(yajl_gen_t* g) const override;

 private:
  // Empty until its setter runs; nothing here checks its form.
  std::string minor_resource_id_;
  std::string minor_resource_name_;
};

}  // namespace ndmp

#endif
