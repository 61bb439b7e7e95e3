#include "brt/path_conf.h"

#include <ace/Log_Msg.h>
#include <sys/stat.h>

#include <cerrno>

#include "brt/path.h"

namespace {

// Makes `path` and its missing parents. A folder made here gets exactly
// `mode`, whatever the umask; an existing one is left as it is.
int make_folders(const std::string& path, mode_t mode) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (::mkdir(folder.c_str(), mode) == 0) {
      if (::chmod(folder.c_str(), mode) != 0) return -1;
    } else {
      struct stat st;
      if (errno != EEXIST) return -1;
      if (::stat(folder.c_str(), &st) != 0) return -1;
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
    }
    if (end == std::string::npos) return 0;
  }
}

}  // namespace

Path_Conf::Path_Conf(Basic_String_Arg<char> prefix, Basic_String_Arg<char> sub, bool create,
                     Basic_String_Arg<char> name, int mode)
    : prefix_(brt::Path_T<char>(prefix, '/', true).c_str()) {
  if (!brt::Path_T<char>::is_relative_part(sub.c_str(), '/') ||
      !brt::Path_T<char>::is_relative_part(name.c_str(), '/')) {
    ACE_ERROR((LM_ERROR, "Refused a sub-path or file name that leaves %s\n", prefix_.c_str()));
    prefix_.clear();
    return;
  }
  // Only the configured prefix is expanded: sub-path and name are data.
  brt::Path_T<char>::join(prefix_, sub.c_str(), '/');
  if (create && !prefix_.empty() && make_folders(prefix_, static_cast<mode_t>(mode)) != 0) {
    ACE_ERROR((LM_ERROR, "Failed to create directory %s, errno=%d, %m\n", prefix_.c_str(), errno));
  }
  brt::Path_T<char>::join(prefix_, name.c_str(), '/');
}
