// The lock runs of one volume take turns through: how long a run waits for
// another holder, what ends the wait, and what the holder's file tells.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/job/volume_lock.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ndmp::Volume_Lock;

const char* const RESOURCE = "res-1";
const char* const LOCKS = "/var/opt/brenvik/vellisk3/agent/jobdata/locks";

enum Holder_Kind {
  NO_HOLDER,
  HOLDS,            // another lock of this process, until the test ends
  HOLDS_A_WHILE,    // the same, let go 300 ms into the wait
  DIED_HOLDING,     // a process that ended holding it, never releasing
};

struct Lock_Case {
  const char* name;
  Holder_Kind holder;
  std::string holder_text;  // what the holder writes
  long bound_ms;
  long stop_after_ms;  // -1: never
  Volume_Lock::Result result;
  int waiting_told;           // times the wait was told
  std::string holder_read;    // what the waiting side read of the holder
  long min_ms, max_ms;        // the time acquire took
};

void PrintTo(const Lock_Case& c, std::ostream* os) { *os << c.name; }

const std::string WHO = "pid 4242 on host nas-a, run r-1 of definition d-1, started 2024-05-01T10:00:00Z";

std::string garbled() { return "line\none\x01\x7f" + std::string(1000, 'x'); }

const Lock_Case CASES[] = {
    {"free: taken at once", NO_HOLDER, "", 0, -1, Volume_Lock::TAKEN, 0, "", 0, 1000},
    {"held: gives up at its bound, naming the holder", HOLDS, WHO, 300, -1, Volume_Lock::TIMED_OUT, 1, WHO, 300,
     3000},
    {"held: a cancel ends the wait at once", HOLDS, WHO, 60000, 200, Volume_Lock::STOPPED, 1, WHO, 200, 3000},
    {"held a while: taken once the holder lets go", HOLDS_A_WHILE, WHO, 60000, -1, Volume_Lock::TAKEN, 1, WHO, 300,
     3000},
    {"a holder that wrote nothing is unknown", HOLDS, "", 0, -1, Volume_Lock::TIMED_OUT, 1, "unknown", 0, 1000},
    {"a garbled holder text is cut and made printable", HOLDS, garbled(), 0, -1, Volume_Lock::TIMED_OUT, 1,
     "line?one??" + std::string(ndmp::Tape_Device_Lock::MAX_HOLDER_TEXT - 10, 'x'), 0, 1000},
    {"a holder that died holding it: its file is taken at once", DIED_HOLDING, WHO, 0, -1, Volume_Lock::TAKEN, 0, "",
     0, 1000},
};

class Volume_Lock_Wait : public testing::TestWithParam<Lock_Case> {
 protected:
  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  test::Scoped_Env component_{"COMPONENT", "agent"};
};

TEST_P(Volume_Lock_Wait, BoundedAndTellsTheHolder) {
  const Lock_Case& c = GetParam();
  std::unique_ptr<Volume_Lock> holder;
  if (c.holder == HOLDS || c.holder == HOLDS_A_WHILE) {
    holder.reset(new Volume_Lock);
    ASSERT_EQ(holder->acquire(RESOURCE, c.holder_text, Volume_Lock::Wait()), Volume_Lock::TAKEN);
  } else if (c.holder == DIED_HOLDING) {
    const test::Run_Result died = test::run_forked(
        [&](int) {
          // Ends without the lock's destructor: nothing releases it.
          Volume_Lock* kept = new Volume_Lock;
          _exit(kept->acquire(RESOURCE, c.holder_text, Volume_Lock::Wait()) == Volume_Lock::TAKEN ? 0 : 1);
          return 1;
        },
        10000);
    ASSERT_TRUE(died.finished);
    ASSERT_EQ(died.status, 0);
    ASSERT_FALSE(std::filesystem::is_empty(tmp_.path() + LOCKS));
  }
  std::thread letting_go;
  if (c.holder == HOLDS_A_WHILE) {
    letting_go = std::thread([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.reset();
    });
  }

  const Clock::time_point start = Clock::now();
  Volume_Lock::Wait wait;
  wait.bound = std::chrono::milliseconds(c.bound_ms);
  wait.stop = [&] { return c.stop_after_ms >= 0 && Clock::now() - start >= std::chrono::milliseconds(c.stop_after_ms); };
  std::vector<std::string> told;
  wait.waiting = [&](const std::string& who) { told.push_back(who); };
  Volume_Lock lock;
  const Volume_Lock::Result result = lock.acquire(RESOURCE, "the waiter", wait);
  const long took = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (letting_go.joinable()) letting_go.join();

  EXPECT_EQ(result, c.result);
  ASSERT_EQ(static_cast<int>(told.size()), c.waiting_told);
  if (!told.empty()) {
    EXPECT_EQ(told.front(), c.holder_read);
    EXPECT_EQ(lock.holder(), c.holder_read);
  }
  EXPECT_GE(took, c.min_ms);
  EXPECT_LE(took, c.max_ms);

  // Who holds the lock now is what the next waiter reads.
  if (result == Volume_Lock::TAKEN) {
    Volume_Lock next;
    EXPECT_EQ(next.acquire(RESOURCE, "next", Volume_Lock::Wait()), Volume_Lock::TIMED_OUT);
    EXPECT_EQ(next.holder(), "the waiter");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Volume_Lock_Wait, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Lock_Case>& i) { return std::to_string(i.index); });

}  // namespace
