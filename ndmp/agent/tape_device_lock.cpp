#include "ndmp/agent/tape_device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ndmp {

namespace {

// A holder that releases unlinks the file it locked; whoever locked that
// file meanwhile starts over on the new one. This bounds the rounds.
const int MAX_ROUNDS = 16;

}  // namespace

std::string Tape_Device_Lock::lock_path(const std::string& description) {
  const size_t slash = description.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : description.substr(0, slash);
  const std::string name = slash == std::string::npos ? description : description.substr(slash + 1);
  return folder + "/." + name + ".lock";
}

Tape_Device_Lock::Result Tape_Device_Lock::acquire(const std::string& description, std::string& why) {
  release();
  const std::string path = lock_path(description);
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat held, named;
    if (fd < 0 || fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      why = "cannot open lock " + path + (fd < 0 ? std::string(": ") + strerror(errno) : " (not a file)");
      if (fd >= 0) close(fd);
      return FAILED;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) {
        why = "another session holds the device";
        return BUSY;
      }
      why = "cannot lock " + path + ": " + strerror(err);
      return FAILED;
    }
    if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      path_ = path;
      return TAKEN;
    }
    close(fd);  // the previous holder removed it on release
  }
  why = "the lock " + path + " keeps changing";
  return FAILED;
}

void Tape_Device_Lock::release() {
  if (fd_ < 0) return;
  // Only the file this holder locked: when the folder's removal took it,
  // the name may now be the lock file of the next holder.
  struct stat held, named;
  if (fstat(fd_, &held) == 0 && stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

bool Tape_Device_Lock::write_holder(const std::string& text) {
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Tape_Device_Lock::read_holder(const std::string& description) {
  // The file is anyone's who can write the folder: read as untrusted text.
  const int fd = open(lock_path(description).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string();
  struct stat st;
  char buf[MAX_HOLDER_TEXT];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      n = pread(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
  }
  close(fd);
  std::string text;
  for (ssize_t i = 0; i < n; ++i) text += buf[i] >= 0x20 && buf[i] < 0x7f ? buf[i] : '?';
  return text;
}

}  // namespace ndmp
