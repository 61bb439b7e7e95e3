// Which connection a full listener gives up for a newcomer, from what it
// knows of each connection still sending its request.
#include "platform/net/connection_to_give_up.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// A steady clock, so a candidate's time is an instant of it and never of the wall clock.
typedef std::chrono::steady_clock Clock;

// Taken once and shared by every case, so two candidates differ only by the milliseconds they were
// given as silent.
const Clock::time_point NOW = Clock::now();

// A connection of a peer holding `peer_held`, silent for `silent_ms`.
Give_Up_Candidate silent(size_t peer_held, int silent_ms) {
  // Only the peer's count and the instant `silent_ms` before NOW vary here; each helper below
  // starts from this and sets its own flags, so the others stay false.
  return Give_Up_Candidate{peer_held, false, NOW - std::chrono::milliseconds(silent_ms), false, false,
                           Waiting::NOTHING_NEW};
}
Give_Up_Candidate own(size_t held, int silent_ms) {
  Give_Up_Candidate c = silent(held, silent_ms);
  c.own_peer = true;
  return c;
}
Give_Up_Candidate in_hand(size_t peer_held, int silent_ms) {
  Give_Up_Candidate c = silent(peer_held, silent_ms);
  c.in_hand = true;
  return c;
}
// Marks the connection as looked at, with `what` as what was found waiting on it.
Give_Up_Candidate found(size_t peer_held, int silent_ms, Waiting what) {
  Give_Up_Candidate c = silent(peer_held, silent_ms);
  c.looked = true;
  c.found = what;
  return c;
}

struct Give_Up_Case {
  const char* name;
  size_t held;  // by the newcomer's peer
  std::vector<Give_Up_Candidate> candidates;  // in the order they were accepted
  // Index into `candidates` of the connection given up, or NO_CONNECTION when none should be.
  size_t chosen;
};

void PrintTo(const Give_Up_Case& c, std::ostream* os) { *os << c.name; }

// In the second case the connection silent 5000 ms, index 1, goes although index 0 was accepted
// first; in the sixth the peer holding 5 gives way before one silent far longer.
const Give_Up_Case CASES[] = {
    {"none_to_give_up", 0, {}, NO_CONNECTION},
    {"gives_up_the_one_silent_longest_not_the_oldest", 0, {silent(2, 100), silent(2, 5000), silent(2, 300)}, 1},
    {"a_request_in_hand_is_kept", 0, {in_hand(2, 9000), silent(2, 100)}, 1},
    {"a_whole_head_found_waiting_is_kept", 0, {found(2, 9000, Waiting::WHOLE_HEAD), silent(2, 100)}, 1},
    {"only_requests_in_hand_none", 0, {in_hand(3, 9000), in_hand(3, 100)}, NO_CONNECTION},
    {"the_peer_holding_the_most_gives_way_first", 1, {silent(2, 9000), silent(5, 100)}, 1},
    {"a_peer_holding_no_more_than_the_newcomer_keeps_its_own", 2, {silent(2, 9000), silent(1, 9000)}, NO_CONNECTION},
    {"the_newcomers_own_peer_gives_way", 32, {silent(2, 9000), own(32, 100), own(32, 700)}, 2},
    {"a_request_whose_caller_left_goes_first_whoever_holds_it", 2,
     {silent(5, 9000), found(1, 10, Waiting::PEER_GONE)}, 1},
};

class Connection_To_Give_Up : public testing::TestWithParam<Give_Up_Case> {};

TEST_P(Connection_To_Give_Up, Chooses) {
  const Give_Up_Case& c = GetParam();
  EXPECT_EQ(connection_to_give_up(c.candidates, c.held), c.chosen);
}

// Names each instance after its case, so a failure reports which choice went wrong.
INSTANTIATE_TEST_SUITE_P(Cases, Connection_To_Give_Up, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Give_Up_Case>& i) { return std::string(i.param.name); });

}  // namespace
