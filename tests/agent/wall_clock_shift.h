// A wall clock the test can step, for the program it is linked into and the
// children that program forks: time(), gettimeofday() and the realtime
// clock of clock_gettime() are defined by the test executable, so the
// libraries' calls land here; the monotonic clock is left as it is.
#pragma once

namespace test {

// Moves this process's wall clock (and its forked children's, before or
// after the fork) by `seconds` from the real one.
void set_wall_clock_shift(long long seconds);

}  // namespace test
