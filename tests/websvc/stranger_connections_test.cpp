// Strangers without a key cannot hold the product-server stand-in: slow
// and idle connections, from another address or from the keyed client's
// own, neither keep a keyed client waiting nor leave threads behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// Strangers at many addresses, each holding half a request head and
// connecting again the moment the server cuts it (thousands of times a
// second), from one thread with connects that never wait.
class Churning_Strangers {
 public:
  Churning_Strangers(int port, int addresses) : port_(port) {
    for (int i = 0; i < addresses; ++i) sources_.push_back("127.0.2." + std::to_string(i + 1));
    driver_ = std::thread([this] { churn(); });
  }
  ~Churning_Strangers() {
    stop_ = true;
    driver_.join();
  }
  size_t cuts() const { return cuts_; }

 private:
  static int open_from(const std::string& source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS))
      return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  void churn() {
    const std::string half_head = "GET /k2/r/ndmp/host?uuid=x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<pollfd> fds(sources_.size(), pollfd{-1, 0, 0});
    std::vector<bool> sent(sources_.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd >= 0) continue;
        fds[i].fd = open_from(sources_[i], port_);
        fds[i].events = POLLOUT;
        sent[i] = false;
      }
      if (poll(fds.data(), fds.size(), 5) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        if (!sent[i] && (fds[i].revents & POLLOUT) && !(fds[i].revents & (POLLERR | POLLHUP))) {
          sent[i] = send(fds[i].fd, half_head.data(), half_head.size(), MSG_NOSIGNAL) > 0;
          fds[i].events = POLLIN | POLLRDHUP;
          continue;
        }
        close(fds[i].fd);  // cut, refused or answered: at once again
        fds[i].fd = -1;
        ++cuts_;
      }
    }
    for (pollfd& p : fds)
      if (p.fd >= 0) close(p.fd);
  }

  const int port_;
  std::vector<std::string> sources_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> cuts_{0};
  std::thread driver_;
};

// Sends `request` whole but for its last `body` bytes, which follow in
// three pieces `pause_ms` apart; the answer, to the end of the connection.
test::Raw_Answer exchange_with_slow_body(const std::string& request, size_t body, int pause_ms, int port) {
  test::Raw_Answer answer;
  const int fd = test::connect_from(KEYED_PEER, port);
  if (fd < 0) return answer;
  const size_t head = request.size() - body;
  bool sent = test::send_all(fd, request.substr(0, head));
  for (size_t at = head; sent && at < request.size(); at += (body + 2) / 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    sent = test::send_all(fd, request.substr(at, (body + 2) / 3));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (!sent || poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      answer.received = n == 0 && text.compare(0, 9, "HTTP/1.1 ") == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (answer.received) answer.status = std::stoi(text.substr(9, 3));
  return answer;
}

// Under strangers who reconnect as fast as they are cut, from more
// addresses than the server holds connections, what gives way is what has
// sent nothing for longest: a keyed request whose head came whole is
// served, and so is a keyed request whose body is still coming in, its
// connection the server's to keep once the key is accepted.
TEST(Stranger_Connections_Churn, KeyedRequestsAreAllAnswered) {
  const int descriptors = 256;  // a quarter of them are connections
  test::Temp_Dir tmp;
  test::Product_Server_Process server({"--db", tmp.file("db"), "--seed", seed_file(tmp)}, descriptors);
  ASSERT_GT(server.port(), 0);
  Churning_Strangers strangers(server.port(), 200);
  ASSERT_TRUE(test::wait_until([&] { return strangers.cuts() > 1000; }, 10000)) << "no churn: " << strangers.cuts();

  const std::string get = "GET /k2/r/ndmp/host?uuid=h1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Access-Key: " +
                          std::string(KEY) + "\r\nConnection: close\r\n\r\n";
  int answered = 0;
  const int asked = 30;
  std::string failed;
  for (int i = 0; i < asked; ++i) {
    const test::Raw_Answer a = test::exchange_from(KEYED_PEER, server.port(), get, 5 * ANSWER_MS);
    answered += a.received && a.status == 200 ? 1 : 0;
    if (!(a.received && a.status == 200))
      failed += " #" + std::to_string(i) + (a.received ? ": " + std::to_string(a.status) : ": no answer");
  }
  EXPECT_EQ(answered, asked) << strangers.cuts() << " cuts meanwhile;" << failed;

  const std::string commit = commit_request();
  const size_t body = commit.size() - commit.find("\r\n\r\n") - 4;
  const test::Raw_Answer slow = exchange_with_slow_body(commit, body, 200, server.port());
  EXPECT_TRUE(slow.received) << strangers.cuts() << " cuts meanwhile";
  EXPECT_EQ(slow.status, 200);
}

// Whether `fd` has been answered or closed by the server.
bool ended_by_server(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0;
}

// The agent host's tape sessions all call from one address: keyed requests
// held at once beyond that address's bound are all served, while its
// unkeyed connections stay bounded by it.
TEST(Stranger_Connections_Keyed, NotBoundedByTheirAddress) {
  const size_t per_peer = 4, keyed = 3 * per_peer, strangers = 2 * per_peer;
  test::Temp_Dir tmp;
  test::Product_Server_Process server({"--db", tmp.file("db"), "--seed", seed_file(tmp), "--limit",
                                       "connections_per_peer=" + std::to_string(per_peer)});
  ASSERT_GT(server.port(), 0);
  // Each commit's head goes first; the go-ahead for its body comes once
  // the key has been seen, and the body is held back until all are in.
  std::vector<int> held;
  std::vector<std::string> bodies;
  for (size_t i = 0; i < keyed; ++i) {
    const std::string n = std::to_string(i + 1);
    bodies.push_back(R"({"uuid": "s)" + n + R"(", "pool_uuid": "p1", "resource_uuid": "r1", "minor_resource_id": "m1",)"
                     R"( "incarnation": "i1", "seq": )" + n + "}");
    const int fd = test::connect_from(KEYED_PEER, server.port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    ASSERT_TRUE(test::send_all(fd, "POST /k2/r/v2/sets/commit?module=ndmp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Access-Key: " +
                                       std::string(KEY) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(bodies.back().size()) +
                                       "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"));
    pollfd p{fd, POLLIN, 0};
    char go[64] = {};
    ASSERT_EQ(poll(&p, 1, 5 * ANSWER_MS), 1) << "commit " << n;
    ASSERT_GT(recv(fd, go, sizeof go - 1, 0), 0) << "commit " << n;
    ASSERT_EQ(std::string(go).compare(0, 13, "HTTP/1.1 100 "), 0) << "commit " << n << ": " << go;
  }

  // Strangers of that address beyond its bound are turned away or cut
  // (one more when the last commit's worker has yet to see its key).
  std::vector<int> idle;
  for (size_t i = 0; i < strangers; ++i) idle.push_back(test::connect_from(KEYED_PEER, server.port()));
  auto ended = [&] {
    size_t n = 0;
    for (int fd : idle) n += fd < 0 || ended_by_server(fd) ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(test::wait_until([&] { return ended() >= strangers - per_peer; }, 5 * ANSWER_MS)) << ended();

  for (size_t i = 0; i < keyed; ++i) {
    SCOPED_TRACE("commit " + std::to_string(i + 1));
    ASSERT_TRUE(test::send_all(held[i], bodies[i]));
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{held[i], POLLIN, 0};
      if (poll(&p, 1, 5 * ANSWER_MS) <= 0) break;
      const ssize_t got = recv(held[i], buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(text.compare(0, 13, "HTTP/1.1 200 "), 0) << text;
    close(held[i]);
  }
  for (int fd : idle)
    if (fd >= 0) close(fd);
}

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
