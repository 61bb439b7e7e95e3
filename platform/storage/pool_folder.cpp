/*
 * Checks image paths and opens the folders they name below a pool folder descriptor, one component
 * at a time with openat and O_NOFOLLOW, so that no symbolic link below the pool is followed.
 * Pool_Folder keeps that descriptor and its device, and open_folders works on a duplicate, so fd_
 * stays open.
 */
#include "platform/storage/pool_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace storage {

namespace {

const mode_t FOLDER_MODE = 0750;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

int open_folder_at(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool split_image_path(const std::string& path, std::vector<std::string>& folders, std::string& name,
                      std::string& why) {
  folders.clear();
  if (path.find('\0') != std::string::npos) {
    why = "image path holds a NUL";
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty part covers an empty path, a leading slash, a trailing one and a doubled one:
    // "a/b/img" gives folders a and b and the name img, while "/a" fails on its first, empty part.
    if (part.empty() || part == "." || part == "..") {
      why = "image path \"" + path + "\" has " + (part.empty() ? "an empty" : "a \"" + part + "\"") + " component";
      return false;
    }
    if (slash == std::string::npos) {
      name = part;
      return true;
    }
    folders.push_back(part);
    start = slash + 1;
  }
}

bool Pool_Folder::open(const std::string& path, std::string& why) {
  close();
  if (path.empty() || path[0] != '/') {
    why = "pool folder \"" + path + "\" is not an absolute path";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    why = errno_text("cannot open the pool folder " + path);
    if (fd >= 0) ::close(fd);
    return false;
  }
  fd_ = fd;
  device_ = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  return true;
}

void Pool_Folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  device_.clear();
}

int Pool_Folder::open_folders(const std::vector<std::string>& folders, bool create, std::string& why) const {
  // Closing each step's descriptor therefore never closes fd_; with no folders the duplicate is
  // the result.
  int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    why = errno_text("cannot use the pool folder");
    return -1;
  }
  for (const std::string& part : folders) {
    int next = open_folder_at(fd, part.c_str());
    // Only a missing folder is made, and only when asked; EEXIST means it appeared meanwhile and
    // is opened, while a failed fsync leaves next negative and its errno is reported.
    if (next < 0 && errno == ENOENT && create) {
      // A new folder is made durable at once, so that a synced image in it
      // cannot lose its way there.
      if ((::mkdirat(fd, part.c_str(), FOLDER_MODE) == 0 && fsync(fd) == 0) || errno == EEXIST)
        next = open_folder_at(fd, part.c_str());
    }
    if (next < 0) {
      why = errno_text("cannot open the image folder \"" + part + "\"");
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace storage
