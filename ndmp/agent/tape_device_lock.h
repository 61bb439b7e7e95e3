/*
 * One holder per tape device across the tape server's session processes:
 * an exclusive flock on a lock file beside the device's description. The
 * kernel drops the lock when its holder closes or dies, so a session that
 * crashed never leaves its device busy.
 */
#ifndef NDMP_AGENT_TAPE_DEVICE_LOCK_H
#define NDMP_AGENT_TAPE_DEVICE_LOCK_H

#include <string>

namespace ndmp {

class Tape_Device_Lock {
 public:
  enum Result { TAKEN, BUSY, FAILED };

  Tape_Device_Lock() = default;
  ~Tape_Device_Lock() { release(); }
  Tape_Device_Lock(const Tape_Device_Lock&) = delete;
  Tape_Device_Lock& operator=(const Tape_Device_Lock&) = delete;

  /* Takes the lock of the device whose description is `description` (a
   * resolved path); `why` says what failed. */
  Result acquire(const std::string& description, std::string& why);
  /* Removes the lock file and lets the next opener in. */
  void release();
  bool held() const { return fd_ >= 0; }
  /* Puts `text` (who holds the lock) in the held lock file, in place of
   * what an earlier holder left there. */
  bool write_holder(const std::string& text);
  /* What the holder of the lock of `description` wrote, read without the
   * lock: at most MAX_HOLDER_TEXT bytes, every byte that is not printable
   * ASCII made '?'; empty when there is no file or nothing in it. */
  static std::string read_holder(const std::string& description);
  static const size_t MAX_HOLDER_TEXT = 512;
  /* The lock file of `description`: ".<name>.lock" in its folder. */
  static std::string lock_path(const std::string& description);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace ndmp

#endif
