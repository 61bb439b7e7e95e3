/*
 * Makes a uniquely named folder that is removed at the end of the scope, and sets an environment
 * variable for a scope, restoring it afterwards.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace test {

Temp_Dir::Temp_Dir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ndmp-test-XXXXXX";
  // mkdtemp writes the unique name over XXXXXX, so it needs a writable copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = buf.data();
}

Temp_Dir::~Temp_Dir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing, and a failed removal is ignored.
  std::filesystem::remove_all(path_, ec);
}

Scoped_Env::Scoped_Env(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // Copied now, since setenv may reuse the storage that getenv returned.
  if (had_) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

Scoped_Env::~Scoped_Env() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace test
