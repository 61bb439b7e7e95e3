#include "platform/storage/write_back.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace storage {

namespace {

int system_range_sync(int fd, off_t offset, off_t length, unsigned flags) {
  return ::sync_file_range(fd, offset, length, flags);
}

}  // namespace

Write_Back::Write_Back(int fd, uint64_t window, Range_Sync sync)
    : fd_(fd), window_(window), sync_(sync ? sync : system_range_sync) {}

bool Write_Back::call(uint64_t offset, uint64_t length, unsigned flags, std::string& why) {
  if (sync_(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), flags) == 0) return true;
  // A file system that cannot do it leaves everything to the final sync.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE) {
    window_ = 0;
    return true;
  }
  why = std::string("cannot write the image back to disk: ") + std::strerror(errno);
  return false;
}

bool Write_Back::written(uint64_t end, std::string& why) {
  while (window_ != 0 && end - started_ >= window_) {
    if (!call(started_, window_, SYNC_FILE_RANGE_WRITE, why)) return false;
    started_ += window_;
    // The window before this one had a whole window's time to go out.
    if (started_ - waited_ > window_) {
      if (!call(waited_, window_, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER,
                why))
        return false;
      waited_ += window_;
    }
  }
  return true;
}

}  // namespace storage
