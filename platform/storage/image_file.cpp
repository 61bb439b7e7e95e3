#include "platform/storage/image_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/storage/temp_names.h"

namespace storage {

namespace {

const mode_t IMAGE_MODE = 0640;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Rename that fails when `to` exists.
int rename_no_replace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a hard link cannot replace either.
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  unlinkat(folder, from, 0);
  return 0;
}

// Gives the unnamed file `fd` the name `to`, which must not exist.
int link_unnamed(int fd, int folder, const char* to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), folder, to, AT_SYMLINK_FOLLOW);
}

// An unnamed file in `folder`, or -1 where the file system (or a missing
// /proc, through which it is linked) does not allow one.
int create_unnamed(int folder) {
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, IMAGE_MODE);
}

}  // namespace

bool Image_File::refuse_temp_name(const std::string& name, std::string& why) {
  if (!is_temp_name(name)) return false;
  why = "image name \"" + name + "\" is reserved for images being written";
  close();
  return true;
}

bool Image_File::create(int folder_fd, const std::string& name, bool overwrite, std::string& why) {
  close();
  folder_fd_ = folder_fd;
  if (refuse_temp_name(name, why)) return false;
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
  remove_stale_temps(folder_fd_);
  fd_ = create_unnamed(folder_fd_);
  unnamed_ = fd_ >= 0;
  for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temp_ = make_temp_name();
    fd_ = ::openat(folder_fd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, IMAGE_MODE);
    if (fd_ < 0) {
      temp_.clear();
      if (errno != EEXIST) break;
    }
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
  if (refuse_temp_name(name, why)) return false;
  // Not blocking, so that a FIFO or device put in a pool cannot hold the
  // open for ever.
  fd_ = ::openat(folder_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    why = errno_text("cannot open image \"" + name + "\"");
    close();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "image \"" + name + "\" is not a regular file";
    close();
    return false;
  }
  if (fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
    why = errno_text("cannot open image \"" + name + "\"");
    close();
    return false;
  }
  name_ = name;
  return true;
}

bool Image_File::name_is_free(std::string& why) const {
  if (fd_ < 0 || (!unnamed_ && temp_.empty())) {
    why = "no image is being written";
    return false;
  }
  if (overwrite_) return true;
  struct stat st;
  if (fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    why = "image \"" + name_ + "\" was published by another writer";
    return false;
  }
  if (errno == ENOENT) return true;
  why = errno_text("cannot look for image \"" + name_ + "\"");
  return false;
}

bool Image_File::sync(uint64_t& size, std::string& why) {
  struct stat st;
  if (fd_ < 0) {
    why = "no image is being written";
    return false;
  }
  if (fdatasync(fd_) != 0 || fstat(fd_, &st) != 0) {
    why = errno_text("cannot sync image \"" + name_ + "\"");
    return false;
  }
  size = synced_size_ = static_cast<uint64_t>(st.st_size);
  synced_ = true;
  return true;
}

bool Image_File::publish(uint64_t& size, std::string& why, bool* left_published) {
  if (left_published) *left_published = false;
  uint64_t synced = synced_size_;
  if (!synced_ && !sync(synced, why)) {
    close();
    return false;
  }
  const char* step = nullptr;
  bool named = false;  // the image is under its name now
  if (unnamed_) {
    // A link cannot replace: an image to be replaced is renamed over from a
    // temporary name of this writer.
    if (overwrite_) {
      temp_ = make_temp_name();
      if (link_unnamed(fd_, folder_fd_, temp_.c_str()) != 0) {
        temp_.clear();
        step = "link";
      }
    } else if (link_unnamed(fd_, folder_fd_, name_.c_str()) != 0) {
      step = "link to";
    } else {
      named = true;
    }
  }
  if (!step && !temp_.empty()) {
    const int r = overwrite_ ? renameat(folder_fd_, temp_.c_str(), folder_fd_, name_.c_str())
                             : rename_no_replace(folder_fd_, temp_.c_str(), name_.c_str());
    if (r != 0) {
      step = "rename to";
    } else {
      temp_.clear();  // it is the image now
      named = true;
    }
  }
  const int saved = errno;
  if (::close(fd_) != 0 && !step) step = "close";
  else errno = saved;
  fd_ = -1;
  unnamed_ = false;
  if (!step && fsync(folder_fd_) != 0) step = "sync the folder of";
  if (step) {
    why = errno_text(std::string("cannot ") + step + " image \"" + name_ + "\"");
    // A new name is taken back, so that a failed close publishes nothing;
    // an image that replaced another stays, as removing it would lose both.
    const bool taken_back = named && !overwrite_ && unlinkat(folder_fd_, name_.c_str(), 0) == 0;
    if (taken_back) fsync(folder_fd_);
    if (left_published) *left_published = named && !taken_back;
    close();
    return false;
  }
  size = synced;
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
  synced_ = false;
  synced_size_ = 0;
  unnamed_ = false;
  overwrite_ = false;
}

}  // namespace storage
