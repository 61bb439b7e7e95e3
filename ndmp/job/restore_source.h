#ifndef NDMP_JOB_RESTORE_SOURCE_H
#define NDMP_JOB_RESTORE_SOURCE_H

#include <list>
#include <string>

#include "platform/jobs/job_source.h"

namespace ndmp {

// The backup set a restore job restores, and the volume paths it restores.
class Restore_Source : public Job_Source {
 public:
  typedef std::list<std::string> entry_list_type;

  const std::string& catalog_uuid() const { return catalog_uuid_; }
  void catalog_uuid(const std::string& s) { catalog_uuid_ = s; }
  entry_list_type& entries() { return entries_; }
  const entry_list_type& entries() const { return entries_; }

  void generate(yajl_gen_t* g) const override;

 private:
  std::string catalog_uuid_;
  entry_list_type entries_;
};

}  // namespace ndmp

#endif
