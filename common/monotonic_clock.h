// "Now" for limits and waits. The monotonic clock is never stepped, so a
// wall clock set forward (by hand, or by time sync) fires no limit early and
// one set back stretches none; the wall clock is for time stamps only.
#ifndef COMMON_MONOTONIC_CLOCK_H
#define COMMON_MONOTONIC_CLOCK_H

#include <stdint.h>
#include <time.h>

// Since an arbitrary start: only differences mean anything.
inline int64_t monotonic_now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline int64_t monotonic_now_ms() { return monotonic_now_us() / 1000; }

#endif
