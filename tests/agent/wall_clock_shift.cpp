/*
 * Replaces the C library's wall-clock calls with versions that add a shift in seconds. The shift
 * is kept in one shared anonymous page made on first use, so children forked after that see every
 * later change.
 */
#include "wall_clock_shift.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace {

// Shared with forked children, so that the test steps their clock too.
std::atomic<long long>* shift() {
  static std::atomic<long long>* at = [] {
    void* page = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
    // If mmap fails, shift() stays null and every clock reads as the kernel's.
    return page == MAP_FAILED ? nullptr : new (page) std::atomic<long long>(0);
  }();
  return at;
}

// The kernel's clocks, past any definition of ours.
int real_clock_gettime(clockid_t id, timespec* ts) { return static_cast<int>(syscall(SYS_clock_gettime, id, ts)); }

bool is_wall_clock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

}  // namespace

namespace test {

void set_wall_clock_shift(long long seconds) {
  if (shift()) shift()->store(seconds);
}

}  // namespace test

extern "C" int clock_gettime(clockid_t id, timespec* ts) noexcept {
  const int rc = real_clock_gettime(id, ts);
  // Only realtime reads that succeed are shifted. gettimeofday and time go through here, so they
  // shift alike.
  if (rc == 0 && is_wall_clock(id) && shift()) ts->tv_sec += static_cast<time_t>(shift()->load());
  return rc;
}

extern "C" int gettimeofday(timeval* tv, void*) noexcept {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

extern "C" time_t time(time_t* out) noexcept {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}
