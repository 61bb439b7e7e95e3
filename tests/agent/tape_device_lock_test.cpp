// The tape device lock between holders in separate open files, as the
// session processes have them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ndmp/agent/tape_device_lock.h"
#include "support/temp_dir.h"

namespace test {
namespace {

// The job's folder removal takes the lock file from under its holder; the
// next opener then locks a new file. When the first holder releases, it
// must not remove that new file, or a third opener would hold the device
// together with the second.
TEST(Tape_Device_Lock, AReleaseLeavesTheLockFileOfTheNextHolder) {
  Temp_Dir dir;
  const std::string description = dir.file("tape.json");
  std::string why;
  ndmp::Tape_Device_Lock first, second, third;
  ASSERT_EQ(first.acquire(description, why), ndmp::Tape_Device_Lock::TAKEN) << why;
  ASSERT_EQ(unlink(ndmp::Tape_Device_Lock::lock_path(description).c_str()), 0);
  ASSERT_EQ(second.acquire(description, why), ndmp::Tape_Device_Lock::TAKEN) << why;
  first.release();
  EXPECT_EQ(access(ndmp::Tape_Device_Lock::lock_path(description).c_str(), F_OK), 0);
  EXPECT_EQ(third.acquire(description, why), ndmp::Tape_Device_Lock::BUSY);
  second.release();
  EXPECT_EQ(third.acquire(description, why), ndmp::Tape_Device_Lock::TAKEN) << why;
}

}  // namespace
}  // namespace test
