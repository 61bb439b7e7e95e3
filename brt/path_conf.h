// The path of a folder, or of a file in it, under one of the product's
// fixed folders: prefix (with $COMPONENT expanded), sub-path and file name.
#ifndef BRT_PATH_CONF_H
#define BRT_PATH_CONF_H

#include <string>

#include "brt/string_arg.h"

class Path_Conf {
 public:
  // With `create`, the folder prefix/sub and any missing parent are made
  // with exactly `mode`; a failure is logged and left to the first use of
  // the path. A null or empty `name` names the folder itself. `sub` and
  // `name` are data: one that is absolute or holds an empty, "." or ".."
  // component could name a folder outside the prefix (which a job removes
  // whole), so it is refused: nothing is made, it is logged and str() is
  // empty (valid() false).
  Path_Conf(Basic_String_Arg<char> prefix, Basic_String_Arg<char> sub, bool create,
            Basic_String_Arg<char> name, int mode);

  const std::string& str() const { return prefix_; }
  bool valid() const { return !prefix_.empty(); }

 private:
  std::string prefix_;
};

#endif
