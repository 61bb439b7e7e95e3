// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the
// end of the scope.
#pragma once

#include <string>

namespace test {

class Temp_Dir {
 public:
  Temp_Dir();
  ~Temp_Dir();
  Temp_Dir(const Temp_Dir&) = delete;
  Temp_Dir& operator=(const Temp_Dir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or with a null value unsets) an environment variable for the scope.
class Scoped_Env {
 public:
  Scoped_Env(const char* name, const char* value);
  ~Scoped_Env();
  Scoped_Env(const Scoped_Env&) = delete;
  Scoped_Env& operator=(const Scoped_Env&) = delete;

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

}  // namespace test
