#include "platform/storage/image_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace storage {

namespace {

const mode_t IMAGE_MODE = 0640;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Hidden, and no image name ends like this, so a left-over one from a
// writer that died is never taken for an image.
std::string temp_name() {
  static std::atomic<unsigned> counter{0};
  return ".partial-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Rename that fails when `to` exists.
int rename_no_replace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a hard link cannot replace either.
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  unlinkat(folder, from, 0);
  return 0;
}

}  // namespace

bool Image_File::create(int folder_fd, const std::string& name, bool overwrite, std::string& why) {
  close();
  folder_fd_ = folder_fd;
  struct stat st;
  if (fstatat(folder_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!overwrite || !S_ISREG(st.st_mode)) {
      why = "image \"" + name + "\" exists" + (overwrite ? " and is not a file" : "");
      close();
      return false;
    }
  } else if (errno != ENOENT) {
    why = errno_text("cannot look for image \"" + name + "\"");
    close();
    return false;
  }
  for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temp_ = temp_name();
    fd_ = ::openat(folder_fd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, IMAGE_MODE);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0 || fchmod(fd_, IMAGE_MODE) != 0) {
    why = errno_text("cannot create image \"" + name + "\"");
    close();
    return false;
  }
  name_ = name;
  overwrite_ = overwrite;
  return true;
}

bool Image_File::open(int folder_fd, const std::string& name, std::string& why) {
  close();
  folder_fd_ = folder_fd;
  fd_ = ::openat(folder_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    why = errno_text("cannot open image \"" + name + "\"");
    close();
    return false;
  }
  name_ = name;
  return true;
}

bool Image_File::publish(uint64_t& size, std::string& why) {
  struct stat st;
  const char* step = nullptr;
  if (fdatasync(fd_) != 0) step = "sync";
  else if (fstat(fd_, &st) != 0) step = "stat";
  int saved = errno;
  if (::close(fd_) != 0 && !step) step = "close";
  else errno = saved;
  fd_ = -1;
  if (!step) {
    const int r = overwrite_ ? renameat(folder_fd_, temp_.c_str(), folder_fd_, name_.c_str())
                             : rename_no_replace(folder_fd_, temp_.c_str(), name_.c_str());
    if (r != 0) step = "rename to";
  }
  if (!step) {
    temp_.clear();  // it is the image now
    if (fsync(folder_fd_) != 0) {
      step = "sync the folder of";
      saved = errno;
      unlinkat(folder_fd_, name_.c_str(), 0);
      errno = saved;
    }
  }
  if (step) {
    why = errno_text(std::string("cannot ") + step + " image \"" + name_ + "\"");
    close();
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  close();
  return true;
}

void Image_File::close() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty() && folder_fd_ >= 0) unlinkat(folder_fd_, temp_.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  fd_ = folder_fd_ = -1;
  temp_.clear();
  name_.clear();
  overwrite_ = false;
}

}  // namespace storage
