// The share of a job's work done, as the job reports it.
#ifndef NDMP_JOB_PROGRESS_PERCENT_H
#define NDMP_JOB_PROGRESS_PERCENT_H

#include <cstdint>

namespace ndmp {

// The progress base when the size of the work is not known.
const uint64_t UNKNOWN_PROGRESS_BASE = 10737418240ULL;  // 10 GiB

// done * 100 / total, truncated and capped at 100; exact for any 64-bit
// sizes, `done` being the sum of two. A total of 0 counts as the unknown
// base.
inline int progress_percent(uint64_t done_before, uint64_t done_now, uint64_t total) {
  if (total == 0) total = UNKNOWN_PROGRESS_BASE;
  const unsigned __int128 done = static_cast<unsigned __int128>(done_before) + done_now;
  const unsigned __int128 percent = done * 100 / total;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

}  // namespace ndmp

#endif
