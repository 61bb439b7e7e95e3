// Slow clients cannot starve the endpoint: a request's headers and body
// have a whole-request deadline, and one peer holds a bounded share of the
// HTTP workers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "endpoint_fixture.h"
#include "platform/json_value/json_value.h"
#include "slow_clients.h"
#include "support/hostile_http.h"
#include "support/wait_until.h"

namespace {

const int REQUEST_LIMIT_MS = 1500;
const size_t PER_PEER = 2;
const int ANSWER_WAIT_MS = 10000;

// ndmp.fs_info on one worker, its requests limited to `request_limit_ms`.
bool start_fs_info(test::Running_Endpoint& server, int request_limit_ms) {
  HTTP_Limits limits;
  limits.request_time_limit_ms = request_limit_ms;
  limits.connections_per_peer = PER_PEER;
  return server.start(
      {test::tapeagent_method("ndmp.fs_info", "_make_JSON_RPC_NDMP_FSInfo_Handler", {"threads=1", "queue=0"})},
      limits);
}

TEST(Slow_Clients, NormalCallServedAndEverySlowRequestCut) {
  test::Running_Endpoint server;
  ASSERT_TRUE(start_fs_info(server, REQUEST_LIMIT_MS)) << server.error();
  std::vector<long> held;
  // Another peer is served while the crowd trickles in its headers.
  test::expect_normal_answer(
      test::call_among_slow_clients(server.port(), test::NORMAL_CALL, held));
  test::expect_cut(held, REQUEST_LIMIT_MS, PER_PEER);
  // Its connections gone, the slow peer is served again.
  test::expect_normal_answer(test::post_from(test::SLOW_PEER, server.port(), test::NORMAL_CALL, ANSWER_WAIT_MS));
}

// A peer at its share of connections, all of them stalled before a whole
// request, is still served: its next connection takes the place of its
// oldest stalled one, rather than being refused until the deadline.
TEST(Slow_Clients, PeersOwnStalledConnectionsGiveWay) {
  test::Running_Endpoint server;
  ASSERT_TRUE(start_fs_info(server, 60000)) << server.error();
  test::Idle_Crowd idle(server.port(), PER_PEER * 3, test::OTHER_PEER);
  ASSERT_EQ(idle.connected(), PER_PEER * 3);
  test::expect_normal_answer(test::post_from(test::OTHER_PEER, server.port(), test::NORMAL_CALL, ANSWER_WAIT_MS));
}

// A peer that sends header lines as fast as it can always has bytes
// waiting: the deadline still ends its request, rather than the headers
// growing for as long as it keeps sending.
TEST(Slow_Clients, FastEndlessHeadersCutAtDeadline) {
  const int limit_ms = 300;
  const int give_up_ms = 6000;
  test::Running_Endpoint server;
  ASSERT_TRUE(start_fs_info(server, limit_ms)) << server.error();
  const int fd = test::connect_from(test::SLOW_PEER, server.port());
  ASSERT_GE(fd, 0);
  std::string lines = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; lines.size() < 65536; ++i) lines += "X-Fast-" + std::to_string(i) + ": fast\r\n";
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  bool cut = false;
  while (!cut && elapsed() < give_up_ms) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      cut = true;
    } else if (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
      cut = true;
    }
  }
  const long held = elapsed();
  close(fd);
  EXPECT_TRUE(cut) << "headers still read after " << held << " ms";
  EXPECT_LE(held, limit_ms + 3000);
}

// The workers that a burst of connections started end once idle: the
// endpoint's threads fall back to what they were before it.
TEST(Slow_Clients, WorkersOfABurstRetireWhenIdle) {
  test::Running_Endpoint server;
  HTTP_Limits limits;
  limits.connections_per_peer = 64;
  limits.worker_idle_ms = 200;
  ASSERT_TRUE(server.start(
      {test::tapeagent_method("ndmp.fs_info", "_make_JSON_RPC_NDMP_FSInfo_Handler", {"threads=1", "queue=0"})},
      limits))
      << server.error();
  // One call answered: the endpoint runs, with every thread it keeps; the
  // call's worker may still be there, which only makes the count after the
  // burst easier to reach.
  test::expect_normal_answer(test::post_from(test::OTHER_PEER, server.port(), test::NORMAL_CALL, ANSWER_WAIT_MS));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = test::thread_count(getpid());
  ASSERT_GT(before, 0);
  const size_t burst = 40;
  {
    test::Idle_Crowd idle(server.port(), burst, test::SLOW_PEER);
    ASSERT_EQ(idle.connected(), burst);
    EXPECT_TRUE(
        test::wait_until([&] { return test::thread_count(getpid()) >= before + static_cast<long>(burst / 2); }, 5000))
        << "threads during the burst: " << test::thread_count(getpid());
  }
  EXPECT_TRUE(test::wait_until([&] { return test::thread_count(getpid()) <= before; }, 5000))
      << "threads after the burst: " << test::thread_count(getpid()) << ", before it " << before;
}

struct Limit_Case {
  const char* arg;
  bool ok;
  int request_time_limit_ms;
  size_t connections_per_peer;
  int worker_idle_ms;
};

TEST(HTTP_Limits, NameEqualsNumber) {
  const int request = HTTP_Limits::DEFAULT_REQUEST_TIME_LIMIT_MS;
  const size_t per_peer = HTTP_Limits::DEFAULT_CONNECTIONS_PER_PEER;
  const int idle = HTTP_Limits::DEFAULT_WORKER_IDLE_MS;
  const Limit_Case cases[] = {
      {"request_time_limit_ms=250", true, 250, per_peer, idle},
      {"connections_per_peer=3", true, request, 3, idle},
      {"worker_idle_ms=150", true, request, per_peer, 150},
      {"request_time_limit_ms=0", false, 0, 0, 0},
      {"connections_per_peer=0", false, 0, 0, 0},
      {"connections_per_peer=4097", false, 0, 0, 0},
      {"worker_idle_ms=0", false, 0, 0, 0},
      {"worker_idle_ms=2147483648", false, 0, 0, 0},
      {"request_time_limit_ms=", false, 0, 0, 0},
      {"request_time_limit_ms=1s", false, 0, 0, 0},
      {"threads=2", false, 0, 0, 0},
      {"request_time_limit_ms", false, 0, 0, 0},
  };
  for (const Limit_Case& c : cases) {
    HTTP_Limits limits;
    EXPECT_EQ(set_http_limit(limits, c.arg), c.ok) << c.arg;
    if (!c.ok) continue;
    EXPECT_EQ(limits.request_time_limit_ms, c.request_time_limit_ms) << c.arg;
    EXPECT_EQ(limits.connections_per_peer, c.connections_per_peer) << c.arg;
    EXPECT_EQ(limits.worker_idle_ms, c.worker_idle_ms) << c.arg;
  }
}

}  // namespace
