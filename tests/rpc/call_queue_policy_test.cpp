// The decisions of a method's call queue, step by step on a clock of the
// test's own: who waits, who is turned away, who runs next.
#include "platform/rpc/call_queue_policy.h"
#include "platform/rpc/json_rpc_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

typedef Call_Queue_Policy::Clock Clock;

struct Step {
  enum Kind { ADMIT, NEXT, FINISH, WITHDRAW, WAIT, CHANGE_IN } kind;
  int id;              // ADMIT, FINISH, WITHDRAW: the call; NEXT: the one expected (0: none)
  const char* caller;  // ADMIT
  const char* target;  // ADMIT
  bool ok;             // ADMIT: placed; WITHDRAW: it waited
  int displaced;       // ADMIT: the call that gave up its place (0: none)
  int ms;              // WAIT: the clock moves on; CHANGE_IN: next_change from now (-1: never)
};

Step admit(int id, const char* caller, const char* target, bool placed = true, int displaced = 0) {
  return Step{Step::ADMIT, id, caller, target, placed, displaced, 0};
}
Step busy(int id, const char* caller, const char* target) { return admit(id, caller, target, false); }
Step next(int id) { return Step{Step::NEXT, id, "", "", true, 0, 0}; }
Step finish(int id) { return Step{Step::FINISH, id, "", "", true, 0, 0}; }
Step withdraw(int id, bool waited = true) { return Step{Step::WITHDRAW, id, "", "", waited, 0, 0}; }
Step wait(int ms) { return Step{Step::WAIT, 0, "", "", true, 0, ms}; }
Step change_in(int ms) { return Step{Step::CHANGE_IN, 0, "", "", true, 0, ms}; }

struct Policy_Case {
  const char* name;
  size_t threads, workers, queue, line;
  std::vector<Step> steps;
  size_t held = SIZE_MAX;
};

void PrintTo(const Policy_Case& c, std::ostream* os) { *os << c.name; }

const int STALL_MS = 1000;

const Policy_Case POLICY_CASES[] = {
    // The caller with the fewest active calls goes first, whoever came first.
    {"fewest_active_caller_first", 2, 8, 8, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "A", "t3"), admit(4, "B", "t4"), next(1), next(4),
      next(0), finish(1), next(2)}},
    // The fewest calls being served, not the next caller in turn: after
    // C, A would be next, but B has fewer.
    {"fewest_served_caller_before_the_next_in_turn", 3, 8, 8, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "B", "t3"), admit(4, "B", "t4"), admit(5, "C", "t5"),
      next(1), next(3), next(5), finish(3), next(4)}},
    // A's two stalled calls count for no turn: it has none active to B's
    // one.
    {"stalled_calls_count_for_no_turn", 2, 8, 8, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "A", "t3"), next(1), next(2), wait(STALL_MS),
      admit(4, "B", "t4"), admit(5, "B", "t5"), next(4), next(3)}},
    // Callers with as many active calls take turns.
    {"equal_callers_alternate", 1, 8, 8, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "B", "t3"), admit(4, "B", "t4"), next(1), finish(1),
      next(3), finish(3), next(2), finish(2), next(4)}},
    // A target serves half of the threads; the rest of its calls wait in
    // its own line and leave the queue to calls to other targets.
    {"a_target_at_its_share_waits_in_its_line", 2, 8, 1, 2,
     {admit(1, "A", "T"), admit(2, "A", "T"), admit(3, "A", "T"), busy(4, "A", "T"), admit(5, "A", "U"), next(1),
      next(5), next(0), finish(5), next(0), finish(1), next(2)}},
    {"a_line_of_none", 2, 8, 8, 0,
     {admit(1, "A", "T"), busy(2, "A", "T"), admit(3, "A", "U"), next(1), next(3)}},
    // Calls without a target are not held by any share.
    {"no_target_no_share", 2, 8, 8, 0,
     {admit(1, "A", ""), admit(2, "A", ""), admit(3, "A", ""), next(1), next(2), next(0)}},
    // A stalled call no longer holds a thread, but still holds a worker
    // and its target's share.
    {"stalled_calls_give_their_threads", 1, 3, 8, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "A", "t3"), admit(4, "A", "t4"), next(1), next(0),
      change_in(STALL_MS), wait(STALL_MS), next(2), wait(STALL_MS), next(3), change_in(-1), wait(STALL_MS), next(0),
      finish(1), next(4)}},
    // B's calls hold both threads until they stall. C, serving none,
    // starts one beyond them at once; neither its second call nor A,
    // whose call has stalled but is still served, does.
    {"a_fresh_caller_starts_beyond_the_threads", 2, 8, 8, 8,
     {admit(1, "A", "t1"), next(1), wait(STALL_MS), admit(2, "B", "t2"), admit(3, "B", "t3"), next(2), next(3),
      admit(4, "A", "t4"), admit(5, "C", "t5"), admit(6, "C", "t6"), next(5), next(0), wait(STALL_MS), next(4)}},
    // A thread is free once as many calls have stalled as were started
    // beyond the threads, and one more.
    {"beyond_the_threads_a_thread_frees_at_the_later_stall", 1, 8, 8, 8,
     {admit(1, "A", "t1"), next(1), wait(400), admit(2, "B", "t2"), next(2), admit(3, "A", "t3"), change_in(1000),
      wait(600), next(0), change_in(400), wait(400), next(3)}},
    {"beyond_the_threads_only_under_the_worker_bound", 1, 2, 8, 8,
     {admit(1, "A", "t1"), next(1), admit(2, "B", "t2"), next(2), admit(3, "C", "t3"), next(0), finish(1), next(3)}},
    {"beyond_the_threads_a_target_keeps_its_share", 2, 8, 8, 8,
     {admit(1, "A", "T"), admit(2, "A", "U"), next(1), next(2), admit(3, "B", "T"), next(0), admit(4, "C", "V"),
      next(4)}},
    // A call started beyond the threads holds a worker, not a place of the
    // queue: a waiting call still finds one.
    {"a_call_beyond_the_threads_takes_no_place_of_the_queue", 1, 8, 1, 8,
     {admit(1, "A", "t1"), next(1), admit(2, "B", "t2"), next(2), admit(3, "C", "t3"), busy(4, "D", "t4")}},
    {"a_stalled_target_keeps_its_share", 4, 8, 8, 8,
     {admit(1, "A", "T"), admit(2, "A", "T"), admit(3, "A", "T"), next(1), next(2), wait(STALL_MS), next(0),
      change_in(-1), finish(2), next(3)}},
    // The queue full: a caller holding two more gives up its newest call.
    {"the_queue_full_a_greedy_caller_gives_way", 1, 8, 2, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "A", "t3"), admit(4, "B", "t4", true, 3),
      busy(5, "B", "t5"), busy(6, "A", "t6")}},
    {"the_queue_full_of_near_equals_is_busy", 1, 8, 2, 8,
     {admit(1, "A", "t1"), admit(2, "B", "t2"), admit(3, "C", "t3"), busy(4, "D", "t4"), busy(5, "A", "t5")}},
    // Only calls holding places of the queue give them up: a call in a
    // line holds none.
    {"the_queue_full_a_call_in_a_line_is_no_place", 2, 8, 1, 8,
     {admit(1, "A", "T"), admit(2, "A", "T"), admit(3, "A", "T"), admit(4, "A", "u"), admit(5, "A", "v"),
      admit(6, "B", "w", true, 5), admit(7, "C", "x", true, 4), busy(8, "C", "y")}},
    // A full line: a caller holding two more gives up its newest call to
    // that target.
    {"a_full_line_a_greedy_caller_gives_way", 2, 8, 8, 2,
     {admit(1, "A", "T"), admit(2, "A", "T"), admit(3, "A", "T"), admit(4, "B", "T", true, 3),
      busy(5, "B", "T"), admit(6, "B", "U")}},
    // A caller that left frees its place; a call being served is not
    // withdrawn.
    {"a_withdrawn_call_frees_its_place", 1, 8, 0, 0,
     {admit(1, "A", "t1"), busy(2, "A", "t2"), withdraw(1), admit(2, "A", "t2"), next(2), withdraw(2, false),
      withdraw(9, false)}},
    // At the most it holds in all, a caller holding two more gives up its
    // newest waiting call.
    {"beyond_held_a_greedy_caller_gives_way", 2, 8, 8, 8,
     {admit(1, "A", "t1"), admit(2, "A", "t2"), admit(3, "A", "t3"), admit(4, "B", "t4", true, 3),
      busy(5, "B", "t5")},
     3},
    // Strangers with a call each at a hung target: that target gives up
    // its newest waiting call to a call to another, which is served next.
    {"beyond_held_the_target_holding_most_gives_way", 2, 8, 8, 8,
     {admit(1, "A", "T"), next(1), admit(2, "B", "T"), admit(3, "C", "T"), admit(4, "D", "T"),
      admit(5, "E", "U", true, 4), busy(6, "F", "T"), next(5)},
     4},
    // Calls being served are never given up.
    {"beyond_held_all_served_is_busy", 2, 8, 8, 8,
     {admit(1, "A", "T"), admit(2, "A", "U"), next(1), next(2), busy(3, "B", "V")}, 2},
};

class Policy : public testing::TestWithParam<Policy_Case> {};

TEST_P(Policy, StepByStep) {
  const Policy_Case& c = GetParam();
  Call_Queue_Policy::Limits limits;
  limits.threads = c.threads;
  limits.workers = c.workers;
  limits.queue = c.queue;
  limits.line = c.line;
  limits.share = std::max<size_t>(c.threads / 2, 1);
  limits.stall = std::chrono::milliseconds(STALL_MS);
  limits.held = c.held;
  Call_Queue_Policy policy(limits);
  Clock::time_point now = Clock::now();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const std::string at = "step " + std::to_string(i);
    switch (s.kind) {
      case Step::ADMIT: {
        std::vector<Call_Queue_Policy::Call_Id> displaced;
        EXPECT_EQ(policy.admit(s.id, s.caller, s.target, now, displaced), s.ok) << at;
        std::vector<Call_Queue_Policy::Call_Id> expected;
        if (s.displaced) expected.push_back(s.displaced);
        EXPECT_EQ(displaced, expected) << at;
        break;
      }
      case Step::NEXT: {
        Call_Queue_Policy::Call_Id id = 0;
        const bool found = policy.next(now, id);
        EXPECT_EQ(found ? static_cast<int>(id) : 0, s.id) << at;
        break;
      }
      case Step::FINISH:
        policy.finished(s.id);
        break;
      case Step::WITHDRAW:
        EXPECT_EQ(policy.withdraw(s.id), s.ok) << at;
        break;
      case Step::WAIT:
        now += std::chrono::milliseconds(s.ms);
        break;
      case Step::CHANGE_IN: {
        const Clock::time_point change = policy.next_change(now);
        if (s.ms < 0)
          EXPECT_EQ(change, Clock::time_point::max()) << at;
        else
          EXPECT_EQ(change, now + std::chrono::milliseconds(s.ms)) << at;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Policy, testing::ValuesIn(POLICY_CASES),
                         [](const testing::TestParamInfo<Policy_Case>& i) { return std::string(i.param.name); });

// Whatever the steps, a stop leaves nothing waiting and forgets no call.
TEST(Policy_Stop, WithdrawsEveryWaitingCallOnce) {
  Call_Queue_Policy::Limits limits;
  limits.threads = 2;
  limits.share = 1;
  limits.line = 2;
  Call_Queue_Policy policy(limits);
  const Clock::time_point now = Clock::now();
  std::vector<Call_Queue_Policy::Call_Id> displaced;
  for (Call_Queue_Policy::Call_Id id = 1; id <= 5; ++id)
    ASSERT_TRUE(policy.admit(id, id % 2 ? "A" : "B", id < 4 ? "T" : "U", now, displaced));
  Call_Queue_Policy::Call_Id served = 0;
  ASSERT_TRUE(policy.next(now, served));
  std::vector<Call_Queue_Policy::Call_Id> withdrawn = policy.withdraw_all();
  std::sort(withdrawn.begin(), withdrawn.end());
  std::vector<Call_Queue_Policy::Call_Id> expected;
  for (Call_Queue_Policy::Call_Id id = 1; id <= 5; ++id)
    if (id != served) expected.push_back(id);
  EXPECT_EQ(withdrawn, expected);
  EXPECT_EQ(policy.waiting(), 0u);
  EXPECT_EQ(policy.serving(), 1u);
}

// Its worst case: every worker stalled on a target of its own, each of
// those with the rest of its share waiting and a full line, and the places
// left taken by fresh targets with full lines. No call beyond max_held()
// is ever taken.
TEST(Policy_Bound, HoldsNoMoreThanMaxHeld) {
  Call_Queue_Policy::Limits limits;
  limits.threads = 4;
  limits.workers = 4;
  limits.queue = 4;
  limits.line = 2;
  limits.share = 2;
  limits.stall = std::chrono::milliseconds(STALL_MS);
  Call_Queue_Policy policy(limits);
  Clock::time_point now = Clock::now();
  std::vector<Call_Queue_Policy::Call_Id> displaced;
  Call_Queue_Policy::Call_Id id = 0;
  // One caller per call, so that none gives way to another.
  auto admit = [&](const std::string& target) {
    ++id;
    return policy.admit(id, "c" + std::to_string(id), target, now, displaced);
  };
  for (int t = 1; t <= 4; ++t) ASSERT_TRUE(admit("t" + std::to_string(t)));
  Call_Queue_Policy::Call_Id served = 0;
  for (int t = 1; t <= 4; ++t) ASSERT_TRUE(policy.next(now, served));
  now += std::chrono::milliseconds(STALL_MS);
  for (int t = 1; t <= 8; ++t)
    while (admit("t" + std::to_string(t))) {
    }
  EXPECT_TRUE(displaced.empty());
  EXPECT_EQ(policy.serving() + policy.waiting(), 24u);
  EXPECT_LE(policy.serving() + policy.waiting(), policy.max_held());
}

// Each worker holds a timer and its filer's connection: the descriptor
// limit bounds the workers, never below the threads nor above 64.
TEST(Worker_Bound, FollowsTheDescriptorLimit) {
  struct Case {
    const char* name;
    size_t threads, descriptors, workers;
  };
  const Case cases[] = {
      {"limit_unknown", 4, 0, 64},
      {"never_above_the_cap", 4, 20000, 64},
      {"cap_reached_at_1024", 4, 1024, 64},
      {"one_per_16_at_512", 4, 512, 32},  // so (32 - 4) / 2 = 14 hung hosts
      {"one_per_16_at_256", 4, 256, 16},
      {"never_below_the_threads", 4, 16, 4},
      {"threads_above_the_cap", 100, 20000, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JSON_RPC_Thread_Handler::worker_bound(c.threads, c.descriptors), c.workers) << c.name;
}

}  // namespace
