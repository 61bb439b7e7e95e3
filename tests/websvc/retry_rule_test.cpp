// When a call to the product server tries again, and after how long: the
// rule alone, its jitter fixed by each row.
#include "platform/websvc/retry_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

using std::chrono::milliseconds;

// Waits of 100 ms doubled up to 800 ms; busy answers tried for 10 s.
const Retry_Waits WAITS{milliseconds(100), milliseconds(800), milliseconds(10000)};
// Marks a row in which the caller set no time. The test turns it into an empty optional rather
// than zero, because rows also use 0 to mean the caller's time is already spent.
const long NONE = -1;  // no time set by the caller

// One row of the rule. The inputs are the attempt's report (HTTP status, transport error,
// Retry-After seconds), the attempt's number and elapsed time, the caller's time left, the retries
// allowed, whether server errors count, and the fixed jitter. The last two fields hold the
// expected decision.
struct Rule_Case {
  const char* name;
  long status;
  Transport_Error error;
  long retry_after_seconds;
  int attempt;
  long elapsed_ms;
  long caller_left_ms;  // NONE: the caller set no time
  int retries;
  bool server_errors;
  double jitter;
  bool again;
  long wait_ms;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const Rule_Case& c, std::ostream* os) { *os << c.name; }

const Transport_Error NO_ERROR = Transport_Error::NONE;

// The rows expect a step of 100 ms doubled per attempt up to 800 ms, scaled by one half plus half
// the jitter. Attempt 3 at jitter 0 gives 400 × 0.5 = 200 ms, and attempt 30 at 0.999 gives 800 ×
// 0.9995, truncated to 799. A wait is cut to the time left: at 9980 ms of the 10000 ms busy time
// only 20 ms remain.
const Rule_Case RULE_CASES[] = {
    // Busy answers, whatever the caller's own time.
    {"busy_503_first_wait_at_least_half", 503, NO_ERROR, 0, 1, 0, 0, 0, false, 0.0, true, 50},
    {"busy_503_first_wait_jittered", 503, NO_ERROR, 0, 1, 0, 0, 0, false, 0.5, true, 75},
    {"busy_429_waits_grow", 429, NO_ERROR, 0, 3, 300, 0, 0, false, 0.0, true, 200},
    {"busy_waits_stop_growing_at_the_longest", 503, NO_ERROR, 0, 30, 5000, NONE, 0, false, 0.999, true, 799},
    {"busy_reset_connection", 0, Transport_Error::RESET, 0, 1, 0, 0, 0, false, 0.0, true, 50},
    {"busy_head_then_cut_body", 503, Transport_Error::RESET, 0, 1, 0, 0, 0, false, 0.0, true, 50},
    {"busy_after_the_busy_time_within_the_callers", 503, NO_ERROR, 0, 2, 20000, 3000, 0, false, 0.0, true, 100},
    {"busy_past_the_busy_time_and_the_callers", 503, NO_ERROR, 0, 9, 10000, 0, 0, false, 0.0, false, 0},
    {"busy_past_the_busy_time_without_a_caller_time", 503, NO_ERROR, 0, 9, 10001, NONE, 0, false, 0.0, false, 0},
    {"busy_wait_cut_to_the_time_left", 503, NO_ERROR, 0, 5, 9980, 0, 0, false, 0.0, true, 20},
    {"retry_after_longer_than_the_wait", 503, NO_ERROR, 2, 1, 0, 0, 0, false, 0.0, true, 2000},
    {"retry_after_past_the_time_left", 503, NO_ERROR, 2, 1, 9000, 0, 0, false, 0.0, false, 0},
    // A server that cannot be reached: the caller's time and attempts.
    {"refused_within_the_callers_time", 0, Transport_Error::REFUSED, 0, 1, 0, 5000, 3, false, 0.0, true, 50},
    {"refused_past_the_callers_time", 0, Transport_Error::REFUSED, 0, 1, 0, 0, 3, false, 0.0, false, 0},
    {"refused_past_the_attempts", 0, Transport_Error::REFUSED, 0, 4, 0, 5000, 3, false, 0.0, false, 0},
    {"refused_waits_cut_to_the_callers_time", 0, Transport_Error::REFUSED, 0, 4, 0, 30, 9, false, 0.0, true, 30},
    {"timed_out_without_a_caller_time", 0, Transport_Error::TIMED_OUT, 0, 2, 0, NONE, 5, false, 0.0, true, 100},
    {"closed_without_a_word", 0, Transport_Error::CLOSED, 0, 1, 0, 0, 5, false, 0.0, false, 0},
    {"unresolved_name", 0, Transport_Error::UNRESOLVED, 0, 1, 0, 1000, 5, false, 0.0, true, 50},
    // Other answers.
    {"server_error_for_a_plain_call", 500, NO_ERROR, 0, 1, 0, 5000, 5, false, 0.0, false, 0},
    {"server_error_for_a_repeatable_call", 500, NO_ERROR, 0, 1, 0, 5000, 0, true, 0.0, true, 50},
    {"server_error_past_the_callers_time", 502, NO_ERROR, 0, 3, 0, 0, 0, true, 0.0, false, 0},
    {"server_error_without_a_caller_time", 500, NO_ERROR, 0, 1, 0, NONE, 0, true, 0.0, false, 0},
    {"not_found", 404, NO_ERROR, 0, 1, 0, 5000, 5, true, 0.0, false, 0},
    {"refused_key", 401, NO_ERROR, 0, 1, 0, 5000, 5, true, 0.0, false, 0},
    {"tls_failure", 0, Transport_Error::OTHER, 0, 1, 0, 5000, 5, true, 0.0, false, 0},
};

class Retry_Rule_Table : public testing::TestWithParam<Rule_Case> {};

TEST_P(Retry_Rule_Table, Decides) {
  const Rule_Case& c = GetParam();
  // Captured by value, so every draw from the rule's jitter source returns this row's number.
  const double jitter = c.jitter;
  const Retry_Rule rule(WAITS, c.retries, c.server_errors, [jitter] { return jitter; });
  std::optional<milliseconds> caller_left;
  if (c.caller_left_ms != NONE) caller_left = milliseconds(c.caller_left_ms);
  const Retry_Decision d =
      rule.after(Attempt_Report{c.status, c.error, c.retry_after_seconds}, c.attempt, milliseconds(c.elapsed_ms),
                 caller_left);
  EXPECT_EQ(d.again, c.again);
  // The wait is compared only when the rule tries again; rows that stop leave it unchecked.
  if (c.again) {
    EXPECT_EQ(d.wait.count(), c.wait_ms);
  }
}

// Names each instance after its row; gtest accepts only letters, digits and underscores there, and
// the row names keep to them.
INSTANTIATE_TEST_SUITE_P(Rows, Retry_Rule_Table, testing::ValuesIn(RULE_CASES),
                         [](const testing::TestParamInfo<Rule_Case>& i) { return std::string(i.param.name); });

// Callers that met one busy server at once come back at different times.
TEST(Retry_Rule_Jitter, SpreadsTheWaitsOverHalfOfEachStep) {
  double next = 0.0;
  // The source reads next by reference, so each turn of the loop below changes the jitter that
  // this one rule draws.
  const Retry_Rule rule(WAITS, 0, false, [&next] { return next; });
  const Attempt_Report busy{503, Transport_Error::NONE, 0};
  long lowest = 1000000, highest = 0;
  // Eight draws, from 0 to 0.875; steps of 0.125 are exact in binary, so the sum never drifts past
  // the bound.
  for (next = 0.0; next < 1.0; next += 0.125) {
    // Attempt 4 reaches the 800 ms cap (100, 200, 400, 800), with nothing elapsed and no caller
    // time.
    const long wait = static_cast<long>(rule.after(busy, 4, milliseconds(0), std::nullopt).wait.count());
    lowest = std::min(lowest, wait);
    highest = std::max(highest, wait);
  }
  // Jitter 0 gives half the step, 400 ms. The largest draw, 0.875, gives 800 × 0.9375 = 750, and
  // no draw reaches the full step.
  EXPECT_EQ(lowest, 400);
  EXPECT_GE(highest, 750);
  EXPECT_LT(highest, 800);
}

}  // namespace
