#include "ndmp/cmd/pid_file.h"

#include <ace/Log_Msg.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/runtime/legacy_process.h"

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

// A pid file may lie only in a folder that exists and that others cannot
// write to (anyone could put another pid there). Logs why not.
bool folder_fits(const std::string& target) {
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
  return true;
}

// An exclusive lock on the whole of `fd`'s file, held by this process; not
// waited for. Forked children do not inherit it.
bool lock_file(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// Writes the pid into a fresh file beside `target` and renames it over
// `target`. With `locked`, the fresh file is locked before the rename and
// its descriptor kept open in *locked.
bool write_and_rename(const std::string& target, pid_t pid, int* locked) {
  std::string temp = temporary_template(target);
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    ACE_ERROR((LM_ERROR, "Failed to open %C for writing, errno=%d, %m\n", target.c_str(), errno));
    return false;
  }
  bool ok = ::fchmod(fd, PID_FILE_MODE) == 0 && write_all(fd, std::to_string(pid)) && (!locked || lock_file(fd));
  int saved = errno;
  if (!locked && ::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    if (locked) ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    ACE_ERROR((LM_ERROR, "Failed to write %C, errno=%d, %m\n", target.c_str(), errno));
    return false;
  }
  if (locked) *locked = fd;
  return true;
}

bool same_file(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const int LOCK_RETRY_MS = 10;

}  // namespace

bool write_pid_file(const char* path, pid_t pid) {
  const std::string target = path ? path : "";
  return folder_fits(target) && write_and_rename(target, pid, nullptr);
}

Pid_File_Hold hold_pid_file(const char* path, pid_t pid, int* held, int wait_ms) {
  const std::string target = path ? path : "";
  if (!folder_fits(target)) return PID_FILE_FAILED;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // The lock is taken on the file the path names now; whoever holds it
    // is the one running.
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, PID_FILE_MODE);
    // A link in its place is replaced, never followed.
    if (fd < 0 && errno == ELOOP && std::chrono::steady_clock::now() < until && ::unlink(target.c_str()) == 0)
      continue;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) {
        ::close(fd);
        errno = EISDIR;
      }
      ACE_ERROR((LM_ERROR, "Failed to open %C for writing, errno=%d, %m\n", target.c_str(), errno));
      return PID_FILE_FAILED;
    }
    if (!lock_file(fd)) {
      const int saved = errno;
      ::close(fd);
      if (saved != EAGAIN && saved != EACCES) {
        errno = saved;
        ACE_ERROR((LM_ERROR, "Failed to lock %C, errno=%d, %m\n", target.c_str(), errno));
        return PID_FILE_FAILED;
      }
      if (std::chrono::steady_clock::now() >= until) return PID_FILE_BUSY;
      // Held by a live process: the one the file names is stopped, as an
      // earlier instance always is; one that started with us may not have
      // written its pid yet.
      kill_legacy_process(target);
      pause_ms(LOCK_RETRY_MS);
      continue;
    }
    // Another start may have renamed its own file into place meanwhile.
    if (!same_file(fd, target)) {
      ::close(fd);
      continue;
    }
    const bool written = write_and_rename(target, pid, held);
    ::close(fd);  // the file just replaced; the new one stays locked through `held`
    return written ? PID_FILE_HELD : PID_FILE_FAILED;
  }
}

bool release_pid_file(const char* path, int held, pid_t pid) {
  // Everything goes through the held descriptor: opening the file again
  // and closing that would drop the lock, and a start waiting for it could
  // put its own file in place before the unlink below. While the lock is
  // held, no start can replace the file the path names.
  const std::string target = path ? path : "";
  bool removed = false;
  const pid_t named = read_pid_from(held);
  if (named < 0) {
    ACE_ERROR((LM_ERROR, "Failed to read %C, errno=%d, %m\n", target.c_str(), errno));
  } else if (named == pid && same_file(held, target)) {
    removed = ::unlink(target.c_str()) == 0;
    if (!removed && errno != ENOENT)
      ACE_ERROR((LM_ERROR, "Failed to remove %C, errno=%d, %m\n", target.c_str(), errno));
  }
  ::close(held);
  return removed;
}
