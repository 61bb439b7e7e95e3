#include "platform/rpc/cancel_timer.h"

#include <ace/Log_Msg.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

// The steady clock is the monotonic one; the timer counts on it from now,
// so that the two need not share an epoch.
Cancel_Timer::Cancel_Timer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (fd_ < 0) ACE_ERROR((LM_WARNING, ACE_TEXT("Cancel timer: none, errno=%d, %m\n"), errno));
}

Cancel_Timer::~Cancel_Timer() {
  if (fd_ >= 0) close(fd_);
}

void Cancel_Timer::arm(Clock::time_point at) {
  if (fd_ < 0) return;
  itimerspec when{};  // all zero: disarmed
  if (at != Clock::time_point::max()) {
    const Clock::time_point now = Clock::now();
    // A time already past still needs a value other than zero.
    const long long ns = at > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(at - now).count() : 1;
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  // Setting the timer also forgets the expiries it counted: no longer
  // readable until the new time.
  if (timerfd_settime(fd_, 0, &when, nullptr) != 0)
    ACE_ERROR((LM_ERROR, ACE_TEXT("Cancel timer: cannot set it, errno=%d, %m\n"), errno));
}
