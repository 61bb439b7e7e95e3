// A method's worker, event by event: which calls it may take, when it
// ends, and that an ended worker is never handed a call.
#include "platform/rpc/worker_life.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Move {
  Worker_Life::Event event;
  bool allowed;
  Worker_Life::State then;
};

struct Life_Case {
  const char* name;
  std::vector<Move> moves;  // from a worker started for a call
};

void PrintTo(const Life_Case& c, std::ostream* os) { *os << c.name; }

typedef Worker_Life L;

const Life_Case LIFE_CASES[] = {
    {"serves_then_waits_for_the_next_call",
     {{L::CALL_DONE, true, L::IDLE}, {L::GIVEN_CALL, true, L::SERVING}, {L::CALL_DONE, true, L::IDLE}}},
    {"serving_it_takes_no_second_call_and_ends_no_call_twice",
     {{L::GIVEN_CALL, false, L::SERVING}, {L::CALL_DONE, true, L::IDLE}, {L::CALL_DONE, false, L::IDLE}}},
    {"idle_for_its_time_it_ends_and_takes_nothing_more",
     {{L::CALL_DONE, true, L::IDLE},
      {L::IDLE_TIME_OVER, true, L::ENDED},
      {L::GIVEN_CALL, false, L::ENDED},
      {L::DRAINED, true, L::ENDED}}},
    // The dispatcher got to it before its wait returned: the call is
    // served, not lost.
    {"a_call_handed_as_its_idle_time_ends_is_served",
     {{L::CALL_DONE, true, L::IDLE},
      {L::GIVEN_CALL, true, L::SERVING},
      {L::IDLE_TIME_OVER, false, L::SERVING},
      {L::CALL_DONE, true, L::IDLE}}},
    {"drained_while_idle_it_ends",
     {{L::CALL_DONE, true, L::IDLE}, {L::DRAINED, true, L::ENDED}, {L::GIVEN_CALL, false, L::ENDED}}},
    {"drained_while_serving_it_ends_after_its_call",
     {{L::DRAINED, true, L::SERVING_LAST},
      {L::IDLE_TIME_OVER, false, L::SERVING_LAST},
      {L::GIVEN_CALL, false, L::SERVING_LAST},
      {L::CALL_DONE, true, L::ENDED},
      {L::GIVEN_CALL, false, L::ENDED}}},
};

class Worker_Lives : public testing::TestWithParam<Life_Case> {};

TEST_P(Worker_Lives, EventByEvent) {
  Worker_Life life;
  EXPECT_EQ(life.state(), L::SERVING);
  const std::vector<Move>& moves = GetParam().moves;
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(life.take(moves[i].event), moves[i].allowed) << "move " << i;
    EXPECT_EQ(life.state(), moves[i].then) << "move " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, Worker_Lives, testing::ValuesIn(LIFE_CASES),
                         [](const testing::TestParamInfo<Life_Case>& i) { return std::string(i.param.name); });

}  // namespace
