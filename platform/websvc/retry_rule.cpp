#include "platform/websvc/retry_rule.h"

#include <algorithm>
#include <utility>

namespace {

typedef std::chrono::milliseconds ms;

// Longer than any wait is worth: a Retry-After beyond it is taken as it.
const long RETRY_AFTER_CAP_SECONDS = 24 * 3600;

}  // namespace

Retry_Rule::Retry_Rule(const Retry_Waits& waits, int retries, bool server_errors, Jitter jitter)
    : waits_(waits), retries_(std::max(0, retries)), server_errors_(server_errors), jitter_(std::move(jitter)) {
  waits_.first = std::max(ms(1), waits_.first);
  waits_.longest = std::max(waits_.first, waits_.longest);
}

Retry_Rule::Kind Retry_Rule::kind(const Attempt_Report& report) const {
  // The answer's head says busy even when its body was cut.
  if (report.status == 503 || report.status == 429) return BUSY;
  switch (report.error) {
    case Transport_Error::RESET:
      return BUSY;  // taken, then dropped: the server is there
    case Transport_Error::REFUSED:
    case Transport_Error::CLOSED:
    case Transport_Error::TIMED_OUT:
    case Transport_Error::UNRESOLVED:
      return UNREACHABLE;
    case Transport_Error::OTHER:
      return FINAL;
    case Transport_Error::NONE:
      break;
  }
  if (report.status >= 500 && report.status <= 599 && server_errors_) return SERVER_ERROR;
  return FINAL;
}

std::optional<ms> Retry_Rule::time_left(const Attempt_Report& report, ms elapsed,
                                        std::optional<ms> caller_left) const {
  switch (kind(report)) {
    case BUSY: {
      const ms busy_left = waits_.busy_time - elapsed;
      return caller_left ? std::max(busy_left, *caller_left) : busy_left;
    }
    case UNREACHABLE:
      return caller_left;
    case SERVER_ERROR:
      // Only a caller that set a time has any for these.
      return caller_left ? *caller_left : ms(0);
    case FINAL:
      break;
  }
  return ms(0);
}

Retry_Decision Retry_Rule::after(const Attempt_Report& report, int attempt, ms elapsed,
                                 std::optional<ms> caller_left) const {
  const Retry_Decision stop{false, ms(0)};
  const Kind k = kind(report);
  if (k == FINAL || (k == UNREACHABLE && attempt > retries_)) return stop;
  const std::optional<ms> left = time_left(report, elapsed, caller_left);
  if (left && *left <= ms(0)) return stop;

  ms step = waits_.first;
  for (int n = 1; n < attempt && step < waits_.longest; ++n) step *= 2;
  step = std::min(step, waits_.longest);
  const double j = std::clamp(jitter_ ? jitter_() : 0.0, 0.0, 1.0);
  ms wait = step / 2 + ms(static_cast<ms::rep>(j * static_cast<double>((step - step / 2).count())));
  if (report.retry_after_seconds > 0) {
    const ms asked(std::min(report.retry_after_seconds, RETRY_AFTER_CAP_SECONDS) * 1000);
    // Not ready within our time, by the server's own word.
    if (left && asked > *left) return stop;
    wait = std::max(wait, asked);
  }
  if (left) wait = std::min(wait, *left);
  return Retry_Decision{true, wait};
}
