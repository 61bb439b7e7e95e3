/*
 * Rolling write-back of a file being written in order: each finished
 * window is handed to the disk while the next one fills, and the window
 * before it is waited for, so that dirty pages never pile up and the final
 * sync finds little left to do. It only starts and waits on writes; the
 * file is still synced whole before anyone relies on it.
 */
#ifndef PLATFORM_STORAGE_WRITE_BACK_H
#define PLATFORM_STORAGE_WRITE_BACK_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace storage {

// Bytes of a window: large enough that the disk sees long writes, small
// enough that little is left for the final sync.
const uint64_t WRITE_BACK_WINDOW = 32u << 20;

// sync_file_range's shape, so that a test can watch the calls.
typedef int (*Range_Sync)(int fd, off_t offset, off_t length, unsigned flags);

class Write_Back {
 public:
  // `window` 0 turns it off; `sync` null is the system's sync_file_range.
  Write_Back(int fd, uint64_t window, Range_Sync sync = nullptr);

  // The file holds its final bytes up to `end`. False, saying why, when the
  // disk reported a failure for a window.
  bool written(uint64_t end, std::string& why);

 private:
  bool call(uint64_t offset, uint64_t length, unsigned flags, std::string& why);

  int fd_;
  uint64_t window_;
  Range_Sync sync_;
  uint64_t started_ = 0;  // end of the windows handed to the disk
  uint64_t waited_ = 0;   // end of the windows waited for
};

}  // namespace storage

#endif
