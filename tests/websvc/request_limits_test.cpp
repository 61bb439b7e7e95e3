// What the product-server stand-in reads of a request it refuses: nothing
// of the body. A stranger's large body neither grows the server nor is
// read as a next request; an oversized or unmeasured body is refused from
// its headers alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "product_server_process.h"
#include "support/temp_dir.h"

namespace {

const int WAIT_MS = 10000;
const char* const KEY = "limits-key";
const size_t STREAMED = 64 << 20;  // what a client tries to send after the head

// The server's resident memory in KiB, or -1.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  return -1;
}

struct Exchange {
  size_t body_sent = 0;  // bytes of body the server took before it ended
  std::string answer;    // all it sent, to the end of the connection
};

// Sends `head`, then up to `body` bytes in pieces while the server takes
// them, then reads the answer to the end of the connection. Every wait is
// bounded.
Exchange exchange(int port, const std::string& head, size_t body) {
  Exchange x;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return x;
  }
  const std::string piece(64 * 1024, 'a');
  bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  while (open && x.body_sent < body) {
    pollfd p{fd, POLLOUT, 0};
    const ssize_t n = poll(&p, 1, WAIT_MS) == 1 && (p.revents & POLLOUT)
                          ? send(fd, piece.data(), std::min(piece.size(), body - x.body_sent), MSG_NOSIGNAL)
                          : -1;
    if (n <= 0) break;
    x.body_sent += static_cast<size_t>(n);
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, WAIT_MS) != 1) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    x.answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return x;
}

std::string commit_head(const std::string& key, const std::string& length_header) {
  return "POST /k2/r/v2/sets/commit?module=ndmp HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (key.empty() ? std::string() : "X-Access-Key: " + key + "\r\n") + length_header + "\r\n";
}

class Request_Limits : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(tmp_.file("seed.json")) << R"({"access_keys": [")" << KEY << R"("]})";
    server_.reset(new test::Product_Server_Process({"--db", tmp_.file("db"), "--seed", tmp_.file("seed.json")}));
    ASSERT_GT(server_->port(), 0);
  }

  test::Temp_Dir tmp_;
  std::unique_ptr<test::Product_Server_Process> server_;
};

TEST_F(Request_Limits, RefusedFromTheHeadersWithoutReadingTheBody) {
  const struct {
    const char* name;
    std::string head;
    const char* status;
  } cases[] = {
      {"stranger", commit_head("", "Content-Length: 1610612736\r\n"), "HTTP/1.1 401 "},
      {"wrong key", commit_head("other", "Content-Length: 1610612736\r\n"), "HTTP/1.1 401 "},
      {"too large", commit_head(KEY, "Content-Length: 1610612736\r\n"), "HTTP/1.1 413 "},
      {"one byte too large", commit_head(KEY, "Content-Length: 1048577\r\n"), "HTTP/1.1 413 "},
      {"chunked", commit_head(KEY, "Transfer-Encoding: chunked\r\n"), "HTTP/1.1 411 "},
      {"no length", commit_head(KEY, ""), "HTTP/1.1 411 "},
      {"length not a number", commit_head(KEY, "Content-Length: 12x\r\n"), "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = rss_kib(server_->pid());
    const Exchange x = exchange(server_->port(), c.head, STREAMED);
    EXPECT_EQ(x.answer.compare(0, 13, c.status), 0) << x.answer;
    EXPECT_NE(x.answer.find("Connection: close\r\n"), std::string::npos) << x.answer;
    // The server ended the connection long before the client was done.
    EXPECT_LT(x.body_sent, STREAMED / 4);
    EXPECT_LT(rss_kib(server_->pid()) - before, 16 * 1024);
  }
}

// A client that waits for the go-ahead hears the refusal instead.
TEST_F(Request_Limits, ExpectContinueGetsTheRefusal) {
  const Exchange x =
      exchange(server_->port(), commit_head("", "Content-Length: 1610612736\r\nExpect: 100-continue\r\n"), 0);
  EXPECT_EQ(x.answer.compare(0, 13, "HTTP/1.1 401 "), 0) << x.answer;
}

TEST_F(Request_Limits, RecordsWithinTheLimitsAreServed) {
  const std::string set =
      R"({"uuid": "s1", "pool_uuid": "p1", "resource_uuid": "r1", "minor_resource_id": "m1",)"
      R"( "incarnation": "i1", "seq": 1, "pad": ")" +
      std::string(1024 * 1024 - 200, 'x') + "\"}";
  ASSERT_LE(set.size(), 1024u * 1024u);
  const std::string lookup = "GET /k2/r/v2/sets/views/last_instance?module=ndmp&minor_resource_id=m1 HTTP/1.1\r\n"
                             "X-Access-Key: " + std::string(KEY) + "\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* status;
    const char* says;
  } cases[] = {
      {"commit of almost 1 MiB", commit_head(KEY, "Content-Length: " + std::to_string(set.size()) + "\r\n") + set,
       "HTTP/1.1 200 ", "{\"uuid\":\"s1\"}"},
      {"lookup of it", lookup, "HTTP/1.1 200 ", "\"incarnation\":\"i1\""},
      {"not JSON", commit_head(KEY, "Content-Length: 3\r\n") + "{x}", "HTTP/1.1 400 ", "not one JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange x = exchange(server_->port(), c.request, 0);
    EXPECT_EQ(x.answer.compare(0, 13, c.status), 0) << x.answer.substr(0, 200);
    EXPECT_NE(x.answer.find(c.says), std::string::npos) << x.answer.substr(0, 200);
  }
}

}  // namespace
