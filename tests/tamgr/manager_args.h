// Service arguments for the tape agent manager's tests.
#pragma once

#include <string>
#include <vector>

#include "ndmp/tamgr/tape_agent_manager.h"

namespace test {

// argc and argv of "svc" followed by `options`, as the service configurator
// passes them.
class Service_Args {
 public:
  explicit Service_Args(const std::vector<std::string>& options) : args_{"svc"} {
    args_.insert(args_.end(), options.begin(), options.end());
    for (std::string& a : args_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// The manager's init with `options`.
inline bool init_manager(const std::vector<std::string>& options) {
  Service_Args args(options);
  return Tape_Agent_Manager::instance()->init(args.argc(), args.argv());
}

}  // namespace test
