#include "folder_sync_fault.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> fail_folders{false};
}

// Takes the place of the C library's fsync for the whole program.
extern "C" int fsync(int fd) {
  struct stat st;
  if (fail_folders && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace test {

Folder_Sync_Fault::Folder_Sync_Fault() { fail_folders = true; }
Folder_Sync_Fault::~Folder_Sync_Fault() { fail_folders = false; }

}  // namespace test
