// The session's limits and the control agent's wait against a wall clock
// stepped by an hour while they run: set forward, no limit fires early; set
// back, none stretches by the step.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent_fixture.h"
#include "forked_tape_server.h"
#include "raw_dma.h"
#include "wall_clock_shift.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "support/process.h"

namespace {

using namespace raw_dma;

const int GENEROUS_MS = 10000;
const long long HOUR_S = 3600;

// A connection to the tape server whose greeting has been read, or -1.
int greeted_connection() {
  const int fd = test::connect_tape_server();
  if (fd >= 0 && read_record(fd, GENEROUS_MS).empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closes `fd` within `timeout_ms`, whatever comes first.
bool ends_within(int fd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    if (read(fd, buf, sizeof buf) <= 0) return true;
  }
  return false;
}

class Wall_Clock_Step : public test::Forked_Tape_Server_Test {
 protected:
  void TearDown() override {
    Forked_Tape_Server_Test::TearDown();
    test::set_wall_clock_shift(0);
    ndma_login_limit_s = NDMA_LOGIN_LIMIT_S;
    ndma_idle_limit_s = NDMA_IDLE_LIMIT_S;
  }
};

struct Step_Case {
  const char* name;
  int login_limit_s;
  int idle_limit_s;
  bool step_after_login;  // else between the greeting and the login
  long long step_s;
  bool ends;  // else the session still serves after the step
};

class Session_Limits : public Wall_Clock_Step, public ::testing::WithParamInterface<Step_Case> {};

TEST_P(Session_Limits, FollowTheTimeThatPassedNotTheWallClock) {
  const Step_Case& c = GetParam();
  ndma_login_limit_s = c.login_limit_s;
  ndma_idle_limit_s = c.idle_limit_s;
  start_daemon();
  if (IsSkipped() || HasFatalFailure()) return;
  const int fd = greeted_connection();
  ASSERT_GE(fd, 0);
  if (c.step_after_login) {
    ASSERT_EQ(log_in(fd, 1, GENEROUS_MS), 0);
  }
  // Let the session settle into its wait before the clock moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  test::set_wall_clock_shift(c.step_s);
  if (c.ends) {
    EXPECT_TRUE(ends_within(fd, GENEROUS_MS)) << "the limit grew by the step";
  } else {
    if (!c.step_after_login) {
      // A request that does not log in makes the session look at its limit.
      const std::string opened = call(fd, 0x900 /* CONNECT_OPEN */, 2, words({4}), GENEROUS_MS);
      ASSERT_GE(opened.size(), 28u);
      EXPECT_EQ(word_at(opened, 6), 0u);
      EXPECT_EQ(log_in(fd, 3, GENEROUS_MS), 0) << "closed as if the limit had passed";
    }
    const std::string reply = call(fd, 0x100 /* CONFIG_GET_HOST_INFO */, 4, "", GENEROUS_MS);
    ASSERT_GE(reply.size(), 24u) << "closed as if the limit had passed";
    EXPECT_EQ(word_at(reply, 5), 0u);
  }
  close(fd);
}

const Step_Case step_cases[] = {
    {"login_limit_clock_forward", 60, 60, false, HOUR_S, false},
    {"login_limit_clock_back", 1, 60, false, -HOUR_S, true},
    {"idle_limit_clock_forward", 60, 60, true, HOUR_S, false},
    {"idle_limit_clock_back", 60, 1, true, -HOUR_S, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, Session_Limits, ::testing::ValuesIn(step_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The control agent's wait for a notice ends after the time it was given,
// though the wall clock went back an hour meanwhile.
TEST(ControlAgentWait, EndsOnTimeWhenTheWallClockGoesBack) {
  test::Run_Result run = test::run_forked(
      [](int) {
        agent_test::Session_Log log;
        auto sess = agent_test::new_session(&log);
        std::thread step([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          test::set_wall_clock_shift(-HOUR_S);
        });
        ndmca_mon_wait_for_something(sess.get(), 2, 0);
        step.join();
        return 0;
      },
      GENEROUS_MS);
  test::set_wall_clock_shift(0);
  EXPECT_TRUE(run.finished) << "the wait grew by the step";
  EXPECT_EQ(run.status, 0);
}

}  // namespace
