// Whether a call to the product server tries again after an attempt that
// did not succeed, and after how long. A busy answer (503, 429, or a
// connection the server took and reset) is a pause: it is tried again for
// at least the busy time, whatever the caller's own retry time. A server
// that cannot be reached is tried again only within the caller's time and
// number of attempts; other 5xx only for callers that ask for it.
#ifndef PLATFORM_WEBSVC_RETRY_RULE_H
#define PLATFORM_WEBSVC_RETRY_RULE_H

#include <chrono>
#include <functional>
#include <optional>

// How an attempt failed short of an answer. RESET: the connection was
// reset after it was taken; CLOSED: closed without a word (no server, or
// one that speaks no HTTP, say TLS, on that port).
enum class Transport_Error { NONE, REFUSED, RESET, CLOSED, TIMED_OUT, UNRESOLVED, OTHER };

// What one attempt gave.
struct Attempt_Report {
  long status;               // HTTP status; 0 when no answer came
  Transport_Error error;
  long retry_after_seconds;  // the answer's Retry-After; 0 when none
};

struct Retry_Waits {
  // The first wait, doubled after each attempt up to `longest`; each wait
  // is jittered down to half of that.
  std::chrono::milliseconds first{200};
  std::chrono::milliseconds longest{5000};
  // How long, counted from the call's start, busy answers are tried again
  // even when the caller's own time is shorter.
  std::chrono::milliseconds busy_time{60000};
};

struct Retry_Decision {
  bool again;
  std::chrono::milliseconds wait;  // before the next attempt
};

class Retry_Rule {
 public:
  enum Kind { FINAL, BUSY, UNREACHABLE, SERVER_ERROR };
  // A value in [0, 1) for each wait.
  typedef std::function<double()> Jitter;

  // `retries`: at most that many more attempts after the first for a
  // server that cannot be reached. `server_errors`: other 5xx answers are
  // tried again within the caller's time (for calls that may be repeated).
  Retry_Rule(const Retry_Waits& waits, int retries, bool server_errors, Jitter jitter);

  Kind kind(const Attempt_Report& report) const;

  // After attempt number `attempt` (from 1), `elapsed` since the call
  // began; `caller_left` is what is left of the caller's time, none when
  // the caller set no time.
  Retry_Decision after(const Attempt_Report& report, int attempt, std::chrono::milliseconds elapsed,
                       std::optional<std::chrono::milliseconds> caller_left) const;

  // The time left for another attempt after such a report: none when
  // unbounded.
  std::optional<std::chrono::milliseconds> time_left(const Attempt_Report& report,
                                                     std::chrono::milliseconds elapsed,
                                                     std::optional<std::chrono::milliseconds> caller_left) const;

 private:
  Retry_Waits waits_;
  int retries_;
  bool server_errors_;
  Jitter jitter_;
};

#endif
