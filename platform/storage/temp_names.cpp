/*
 * Makes, recognises and cleans up temporary file names whose digits after the prefix are the
 * writer's process ID. make_temp_name joins the prefix, this process's ID and a random 64-bit
 * word. remove_stale_temps reads those IDs back through writer_of and unlinks the regular files
 * whose process no longer exists.
 */
#include "platform/storage/temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace storage {

namespace {

const char TEMP_PREFIX[] = ".partial-";
const size_t TEMP_PREFIX_LENGTH = sizeof TEMP_PREFIX - 1;

// The writer's process of a temporary name; 0 when it names none.
pid_t writer_of(const std::string& name) {
  if (!is_temp_name(name)) return 0;
  uint64_t pid = 0;
  size_t at = TEMP_PREFIX_LENGTH;
  // At most 10 digits are read; e.g. ".partial-1234-00ab" yields 1234, while no digits, no '-'
  // after them, 0 or a value above INT32_MAX yield 0.
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && at < TEMP_PREFIX_LENGTH + 10; ++at)
    pid = pid * 10 + static_cast<uint64_t>(name[at] - '0');
  if (at == TEMP_PREFIX_LENGTH || at >= name.size() || name[at] != '-' || pid == 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

uint64_t random_word() {
  uint64_t r = 0;
  // GRND_NONBLOCK fails rather than blocks when entropy is not ready, which falls through to the
  // counter below.
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof r)) return r;
  // No entropy yet: still unique within this process, and O_EXCL guards
  // against another.
  static std::atomic<uint64_t> counter{0};
  return (static_cast<uint64_t>(getpid()) << 40) ^ counter++ ^ reinterpret_cast<uintptr_t>(&r);
}

}  // namespace

bool is_temp_name(const std::string& name) { return name.compare(0, TEMP_PREFIX_LENGTH, TEMP_PREFIX) == 0; }

std::string make_temp_name() {
  char tail[40];
  std::snprintf(tail, sizeof tail, "%d-%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(random_word()));
  return TEMP_PREFIX + std::string(tail);
}

void remove_stale_temps(int folder_fd) {
  // A duplicate is needed because fdopendir takes over its descriptor and closedir closes it,
  // while folder_fd stays open for the caller.
  const int fd = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* const dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  const pid_t self = getpid();
  while (const struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    const pid_t pid = writer_of(name);
    // Files of this process are kept, as it may still be writing them.
    if (pid == 0 || pid == self) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st;
    if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      stale.push_back(name);
  }
  closedir(dir);
  // Names are gathered first and unlinked after closedir, so the directory is not changed while it
  // is being read.
  for (const std::string& name : stale) unlinkat(folder_fd, name.c_str(), 0);
}

}  // namespace storage
