// Slow clients cannot starve the endpoint: a request's headers and body
// have a whole-request deadline, and one peer holds a bounded share of the
// HTTP workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "endpoint_fixture.h"
#include "platform/json_value/json_value.h"
#include "slow_clients.h"

namespace {

const int REQUEST_LIMIT_MS = 1500;
const size_t PER_PEER = 2;
const int ANSWER_WAIT_MS = 10000;

TEST(Slow_Clients, NormalCallServedAndEverySlowRequestCut) {
  test::Running_Endpoint server;
  Endpoint_Limits limits;
  limits.request_time_limit_ms = REQUEST_LIMIT_MS;
  limits.connections_per_peer = PER_PEER;
  ASSERT_TRUE(server.start({test::tapeagent_method("ndmp.fs_info", "_make_JSON_RPC_NDMP_FSInfo_Handler",
                                                   {"threads=1", "queue=0"})},
                           limits))
      << server.error();
  std::vector<long> held;
  // Another peer is served while the crowd trickles in its headers.
  test::expect_normal_answer(
      test::call_among_slow_clients(server.port(), server.endpoint().http_workers(), test::NORMAL_CALL, held));
  test::expect_cut(held, REQUEST_LIMIT_MS, PER_PEER);
  // Its connections gone, the slow peer is served again.
  test::expect_normal_answer(test::post_from(test::SLOW_PEER, server.port(), test::NORMAL_CALL, ANSWER_WAIT_MS));
}

struct Limit_Case {
  const char* arg;
  bool ok;
  int request_time_limit_ms;
  size_t connections_per_peer;
};

TEST(Endpoint_Limits, NameEqualsNumber) {
  const Limit_Case cases[] = {
      {"request_time_limit_ms=250", true, 250, Endpoint_Limits::DEFAULT_CONNECTIONS_PER_PEER},
      {"connections_per_peer=3", true, Endpoint_Limits::DEFAULT_REQUEST_TIME_LIMIT_MS, 3},
      {"request_time_limit_ms=0", false, 0, 0},
      {"connections_per_peer=0", false, 0, 0},
      {"connections_per_peer=4097", false, 0, 0},
      {"request_time_limit_ms=", false, 0, 0},
      {"request_time_limit_ms=1s", false, 0, 0},
      {"threads=2", false, 0, 0},
      {"request_time_limit_ms", false, 0, 0},
  };
  for (const Limit_Case& c : cases) {
    Endpoint_Limits limits;
    EXPECT_EQ(set_endpoint_limit(limits, c.arg), c.ok) << c.arg;
    if (!c.ok) continue;
    EXPECT_EQ(limits.request_time_limit_ms, c.request_time_limit_ms) << c.arg;
    EXPECT_EQ(limits.connections_per_peer, c.connections_per_peer) << c.arg;
  }
}

}  // namespace
