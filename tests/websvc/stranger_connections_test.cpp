// Strangers without a key cannot hold the product-server stand-in: slow
// and idle connections, from another address or from the keyed client's
// own, neither keep a keyed client waiting nor leave threads behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "product_server_process.h"
#include "slow_clients.h"
#include "support/hostile_http.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

const char* const KEY = "stranger-key";
const char* const KEYED_PEER = "127.0.0.1";
const size_t SLOW_STRANGERS = 16;
const size_t IDLE_STRANGERS = 64;
const int ANSWER_MS = 1000;

std::string seed_file(const test::Temp_Dir& tmp) {
  const std::string path = tmp.file("seed.json");
  std::ofstream(path) << R"({"access_keys": [")" << KEY << R"("]})";
  return path;
}

std::string commit_request() {
  const std::string set = R"({"uuid": "s1", "pool_uuid": "p1", "resource_uuid": "r1", "minor_resource_id": "m1",)"
                          R"( "incarnation": "i1", "seq": 1})";
  return "POST /k2/r/v2/sets/commit?module=ndmp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Access-Key: " + std::string(KEY) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(set.size()) +
         "\r\nConnection: close\r\n\r\n" + set;
}

struct Stranger_Case {
  const char* name;
  const char* strangers_from;
};

void PrintTo(const Stranger_Case& c, std::ostream* os) { *os << c.name; }

class Stranger_Connections : public testing::TestWithParam<Stranger_Case> {};

// A job's commit is answered at once while strangers hold more connections
// than any one address may: beyond that share, a newcomer takes the place
// of the oldest connection that has not yet sent a whole head.
TEST_P(Stranger_Connections, KeyedCommitAnsweredAtOnce) {
  const Stranger_Case& c = GetParam();
  test::Temp_Dir tmp;
  test::Product_Server_Process server({"--db", tmp.file("db"), "--seed", seed_file(tmp)});
  ASSERT_GT(server.port(), 0);
  test::Slow_Crowd slow(server.port(), SLOW_STRANGERS, c.strangers_from);
  test::Idle_Crowd idle(server.port(), IDLE_STRANGERS, c.strangers_from);
  std::this_thread::sleep_for(std::chrono::milliseconds(test::SLOW_LINE_MS));  // they take their places

  const auto asked = std::chrono::steady_clock::now();
  const test::Raw_Answer a = test::exchange_from(KEYED_PEER, server.port(), commit_request(), 5 * ANSWER_MS);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_TRUE(a.received);
  EXPECT_EQ(a.status, 200);
  EXPECT_LT(waited, ANSWER_MS);
  // Its end cuts what the strangers still hold, rather than the crowd
  // waiting out its request time limit.
  EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stranger_Connections,
                         testing::Values(Stranger_Case{"another_address", test::SLOW_PEER},
                                         Stranger_Case{"the_clients_own_address", KEYED_PEER}),
                         [](const testing::TestParamInfo<Stranger_Case>& i) { return std::string(i.param.name); });

// The workers that a burst of connections started end once idle.
TEST(Stranger_Connections_Workers, RetireWhenIdle) {
  test::Temp_Dir tmp;
  test::Product_Server_Process server(
      {"--db", tmp.file("db"), "--seed", seed_file(tmp), "--limit", "worker_idle_ms=200"});
  ASSERT_GT(server.port(), 0);
  // One request answered: the server runs, with every thread it keeps;
  // its worker may still be there, which only makes the count after the
  // burst easier to reach.
  const test::Raw_Answer first = test::exchange_from(KEYED_PEER, server.port(), commit_request(), 5 * ANSWER_MS);
  ASSERT_EQ(first.status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = test::thread_count(server.pid());
  ASSERT_GT(before, 0);
  const size_t burst = 24;
  {
    test::Idle_Crowd idle(server.port(), burst, test::SLOW_PEER);
    ASSERT_EQ(idle.connected(), burst);
    EXPECT_TRUE(test::wait_until(
        [&] { return test::thread_count(server.pid()) >= before + static_cast<long>(burst / 2); }, 5000))
        << "threads during the burst: " << test::thread_count(server.pid());
  }
  EXPECT_TRUE(test::wait_until([&] { return test::thread_count(server.pid()) <= before; }, 5000))
      << "threads after the burst: " << test::thread_count(server.pid()) << ", before it " << before;
}

}  // namespace
