/*
 * Declares a restore job's options: the tape server's address, and the environment map that
 * set_env copies before adding its own keys.
 */
#ifndef NDMP_JOB_RESTORE_OPTIONS_H
#define NDMP_JOB_RESTORE_OPTIONS_H

#include <map>
#include <string>

#include "ndmp/job/common_options.h"

namespace ndmp {

class Restore_Options : public Common_Options {
 public:
  // A std::map: sorted by key, with one value per key.
  typedef std::map<std::string, std::string> env_type;

  const std::string& tapesrvd_address() const { return tapesrvd_address_; }
  void tapesrvd_address(const std::string& a) { tapesrvd_address_ = a; }
  env_type& env() { return env_; }
  const env_type& env() const { return env_; }

  void generate(yajl_gen_t* g) override;

 private:
  std::string tapesrvd_address_;
  env_type env_;
};

}  // namespace ndmp

#endif
