/*
 * Paces transfers over a replaceable clock. wait sleeps until next_ns_, and charge pushes next_ns_
 * forward by the time the moved bytes need at the current rate. rate_now picks that rate from the
 * windows that hold at this second of the day. Calls go in the order wait, transfer, charge, since
 * charge measures from the start time that wait recorded.
 */
#include "platform/storage/rate_throttle.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace storage {

namespace {

const uint64_t NS_PER_SECOND = 1000000000ull;

class System_Clock : public Storage_Clock {
 public:
  uint64_t now_ns() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * NS_PER_SECOND + static_cast<uint64_t>(ts.tv_nsec);
  }

  uint32_t second_of_day() override {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Clamping a leap second to 59 keeps the result below 86400.
    return static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59));
  }

  void sleep_ns(uint64_t ns) override {
    struct timespec ts = {static_cast<time_t>(ns / NS_PER_SECOND), static_cast<long>(ns % NS_PER_SECOND)};
    // nanosleep writes the unslept remainder back into ts, so an interrupted sleep resumes rather
    // than restarts.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Storage_Clock* Storage_Clock::system() {
  static System_Clock clock;
  return &clock;
}

void Rate_Throttle::reset(const Rate_Limits::Entries_Type& windows, Storage_Clock* clock) {
  windows_ = windows;
  clock_ = clock ? clock : Storage_Clock::system();
  next_ns_ = 0;
}

uint64_t Rate_Throttle::rate_now() const {
  const uint32_t second = clock_->second_of_day();
  uint64_t rate = 0;
  for (const Rate_Control_Entry& w : windows_)
    if (w.max_bytes_per_second != 0 && w.start_time <= second && second <= w.end_time)
      rate = rate == 0 ? w.max_bytes_per_second : std::min(rate, w.max_bytes_per_second);
  return rate;
}

void Rate_Throttle::wait() {
  if (windows_.empty()) return;
  uint64_t now = clock_->now_ns();
  // In slices of at most a second, so that the end of a window is noticed.
  while (next_ns_ > now && rate_now() != 0) {
    clock_->sleep_ns(std::min(next_ns_ - now, NS_PER_SECOND));
    now = clock_->now_ns();
  }
  started_ns_ = now;
}

void Rate_Throttle::charge(size_t bytes) {
  if (windows_.empty()) return;
  const uint64_t rate = rate_now();
  if (rate == 0) {
    next_ns_ = 0;
    return;
  }
  // Example: 1048576 bytes at 1048576 bytes per second cost 1000000000 ns, one second; the 128-bit
  // product cannot overflow.
  const unsigned __int128 cost = static_cast<unsigned __int128>(bytes) * NS_PER_SECOND / rate;
  // Measuring from the later of the previous deadline and this transfer's start means idle time
  // earns no credit; the cap keeps the sum within 64 bits.
  next_ns_ = std::max(next_ns_, started_ns_) + static_cast<uint64_t>(std::min<unsigned __int128>(cost, UINT64_MAX / 2));
}

}  // namespace storage
