/*
 * Paces a stream to the rate limits of the time of day. Each transfer waits
 * until the bytes before it have had their time at the rate in force; time
 * spent idle is not saved up for a later burst. Where windows overlap the
 * lowest rate holds; a rate of 0 means no limit.
 */
#ifndef PLATFORM_STORAGE_RATE_THROTTLE_H
#define PLATFORM_STORAGE_RATE_THROTTLE_H

#include <cstddef>
#include <cstdint>

#include "brt/rate_controller.h"

namespace storage {

// Where the throttle reads the time and waits; tests give their own.
class Storage_Clock {
 public:
  virtual ~Storage_Clock() = default;
  // Monotonic.
  virtual uint64_t now_ns() = 0;
  // Local time of day, 0 to 86399.
  virtual uint32_t second_of_day() = 0;
  virtual void sleep_ns(uint64_t ns) = 0;

  static Storage_Clock* system();
};

class Rate_Throttle {
 public:
  // The windows to follow from now on; no windows, no waiting.
  void reset(const Rate_Limits::Entries_Type& windows, Storage_Clock* clock);
  // Before a transfer: waits until the bytes before it have had their time.
  void wait();
  // After it: counts the `bytes` it moved.
  void charge(size_t bytes);

 private:
  // The rate in force now, 0 for none.
  uint64_t rate_now() const;

  Rate_Limits::Entries_Type windows_;
  Storage_Clock* clock_ = nullptr;
  uint64_t next_ns_ = 0;     // when the next transfer may go
  uint64_t started_ns_ = 0;  // when the last one went
};

}  // namespace storage

#endif
