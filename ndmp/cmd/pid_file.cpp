#include "ndmp/cmd/pid_file.h"

#include <ace/Log_Msg.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside `path` for mkostemp.
std::string temporary_template(const std::string& path) {
  const size_t base = path.rfind('/') + 1;  // 0 when there is no '/'
  return path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool write_pid_file(const char* path, pid_t pid) {
  const std::string target = path ? path : "";
  const std::string folder = folder_of(target);
  struct stat st;
  if (target.empty() || target.back() == '/' || ::stat(folder.c_str(), &st) != 0) {
    if (target.empty() || target.back() == '/') errno = EINVAL;
    ACE_ERROR((LM_ERROR, "Failed to open %C for writing, errno=%d, %m\n", target.c_str(), errno));
    return false;
  }
  if (st.st_mode & S_IWOTH) {
    errno = EPERM;
    ACE_ERROR((LM_ERROR, "Refused pid file %C: its folder %C is writable by others\n",
               target.c_str(), folder.c_str()));
    return false;
  }

  std::string temp = temporary_template(target);
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    ACE_ERROR((LM_ERROR, "Failed to open %C for writing, errno=%d, %m\n", target.c_str(), errno));
    return false;
  }
  bool ok = ::fchmod(fd, PID_FILE_MODE) == 0 && write_all(fd, std::to_string(pid));
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    ACE_ERROR((LM_ERROR, "Failed to write %C, errno=%d, %m\n", target.c_str(), errno));
  }
  return ok;
}
