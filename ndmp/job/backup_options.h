#ifndef NDMP_JOB_BACKUP_OPTIONS_H
#define NDMP_JOB_BACKUP_OPTIONS_H

#include <map>
#include <string>

#include "ndmp/job/common_options.h"
#include "platform/runtime/compression_names.h"

namespace ndmp {

class Backup_Options : public Common_Options {
 public:
  typedef std::map<std::string, std::string> env_type;

  const std::string& tapesrvd_address() const { return tapesrvd_address_; }
  void tapesrvd_address(const std::string& a) { tapesrvd_address_ = a; }
  Compression_Method compression() const { return compression_; }
  void compression(Compression_Method c) { compression_ = c; }
  // The method's name as the definition gave it: what names a method that
  // is none of ours (COMPR_MAX) in the run's refusal.
  const std::string& compression_name() const { return compression_name_; }
  void compression_name(const std::string& n) { compression_name_ = n; }
  int compression_level() const { return compression_level_; }
  void compression_level(int l) { compression_level_ = l; }
  // Extra NDMP environment variables.
  env_type& env() { return env_; }
  const env_type& env() const { return env_; }

  void generate(yajl_gen_t* g) override;

 private:
  std::string tapesrvd_address_;
  Compression_Method compression_ = COMPR_NONE;
  std::string compression_name_;
  int compression_level_ = 1;
  env_type env_;
};

}  // namespace ndmp

#endif
