// When a job tries a busy tape server again: which failures are a pause,
// how long the waits grow, and that none reaches past the job's time.
#include <gtest/gtest.h>

#include <limits.h>

#include <ostream>
#include <string>

#include "ndmp/agent/ndma_ctrl_busy_retry.h"

namespace {

// The name labels the test instance, and busy is the expected classification of err_msg.
struct Failure_Case {
  const char* name;
  const char* err_msg;  // the connection's reason
  bool busy;
};

// Lets gtest print a failing case by its name instead of as raw struct bytes.
void PrintTo(const Failure_Case& c, std::ostream* os) { *os << c.name; }

// Three reasons count as busy: the server refused, closed or was silent before the greeting, or
// nothing was listening yet. A null reason counts as not busy.
const Failure_Case failure_cases[] = {
    {"refused_or_shut_down_at_the_greeting", "notify-connected-not-connected", true},
    {"closed_reset_or_silent_before_the_greeting", "recv-notify-connected", true},
    {"nothing_listens_for_now", "connect", true},
    {"no_such_host", "bad-host-name", false},
    {"not_a_greeting", "msg-not-notify-connected", false},
    {"no_common_version", "connect-want/max-version-mismatch", false},
    {"open_refused", "connect-open-failed", false},
    {"no_reason", nullptr, false},
};

class Busy_Failure : public ::testing::TestWithParam<Failure_Case> {};

TEST_P(Busy_Failure, OnlyAServerBusyOrGoingBeforeTheGreetingIsTriedAgain) {
  EXPECT_EQ(ndmca_connect_failure_is_busy(GetParam().err_msg), GetParam().busy);
}

// Each instance is named after its case, for example Cases/Busy_Failure.Only…/no_such_host.
INSTANTIATE_TEST_SUITE_P(Cases, Busy_Failure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Budget_Case {
  const char* name;
  int job_retry_s;
  int64_t budget_ms;
};

void PrintTo(const Budget_Case& c, std::ostream* os) { *os << c.name; }

// A zero or negative job time falls back to the default seconds times 1000. A positive time
// converts directly, so a day gives 86400000 ms.
const Budget_Case budget_cases[] = {
    {"job_gives_none", 0, NDMCA_BUSY_RETRY_DEFAULT_S * 1000LL},
    {"job_gives_a_negative_time", -5, NDMCA_BUSY_RETRY_DEFAULT_S * 1000LL},
    {"job_gives_its_own", 30, 30 * 1000LL},
    {"job_gives_a_day", 86400, 86400 * 1000LL},
};

class Busy_Budget : public ::testing::TestWithParam<Budget_Case> {};

TEST_P(Busy_Budget, IsTheJobsRetryTimeOrTheShortDefault) {
  EXPECT_EQ(ndmca_busy_retry_budget_ms(GetParam().job_retry_s), GetParam().budget_ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, Busy_Budget, ::testing::ValuesIn(budget_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 120-second budget shared by the wait cases.
const int64_t BUDGET_MS = 120 * 1000;

// The inputs are the number of tries so far, the milliseconds already spent, the budget and a
// random draw. wait_ms is the expected result.
struct Wait_Case {
  const char* name;
  int tries;
  int64_t elapsed_ms;
  int64_t budget_ms;
  uint32_t random;
  int64_t wait_ms;  // -1: give up
};

void PrintTo(const Wait_Case& c, std::ostream* os) { *os << c.name; }

// A step of S ms waits S/2 + random % (S - S/2 + 1).
const Wait_Case wait_cases[] = {
    {"first_wait_shortest_draw", 1, 0, BUDGET_MS, 0, 250},
    {"first_wait_longest_draw", 1, 0, BUDGET_MS, 250, 500},
    {"draw_wraps_within_the_step", 1, 0, BUDGET_MS, 251, 250},
    {"second_wait_doubles", 2, 1000, BUDGET_MS, 0, 500},
    {"fifth_wait_doubles_four_times", 5, 10000, BUDGET_MS, 4000, 8000},
    {"sixth_wait_reaches_the_cap", 6, 20000, BUDGET_MS, 5000, 10000},
    {"many_tries_stay_at_the_cap", 40, 60000, BUDGET_MS, UINT32_MAX, 5000 + UINT32_MAX % 5001},
    {"tries_past_int_range_stay_at_the_cap", INT_MAX, 60000, BUDGET_MS, 0, 5000},
    {"cut_to_what_is_left", 6, BUDGET_MS - 1200, BUDGET_MS, 5000, 1200},
    {"budget_spent", 3, BUDGET_MS, BUDGET_MS, 0, -1},
    {"budget_overrun_by_a_slow_try", 3, BUDGET_MS + 30000, BUDGET_MS, 0, -1},
    {"no_try_yet", 0, 0, BUDGET_MS, 0, -1},
};

class Busy_Wait : public ::testing::TestWithParam<Wait_Case> {};

// Worked cases: for try 1 the step is 500, so the wait is 250 + random % 251. A draw of 0 gives
// 250, 250 gives 500, and 251 wraps to 250. Try 5 has a step of 8000, so 4000 + 4000 % 4001 =
// 8000. Try 6 would step to 16000 but is capped at 10000, giving 5000 + 5000 % 5001. With only
// 1200 ms left, the wait is cut to 1200. No tries, or an exhausted budget, gives -1.
TEST_P(Busy_Wait, GrowsJitteredAndStaysWithinTheBudget) {
  const Wait_Case& c = GetParam();
  EXPECT_EQ(ndmca_busy_retry_wait_ms(c.tries, c.elapsed_ms, c.budget_ms, c.random), c.wait_ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, Busy_Wait, ::testing::ValuesIn(wait_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
