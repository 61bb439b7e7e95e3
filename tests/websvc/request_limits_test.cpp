// What the product-server stand-in reads of a request it refuses: nothing
// of the body. A stranger's large body neither grows the server nor is
// read as a next request; an oversized or unmeasured body is refused from
// its headers alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "product_server_process.h"
#include "support/hostile_http.h"
#include "support/temp_dir.h"

namespace {

const char* const KEY = "limits-key";
const size_t STREAMED = 64 << 20;  // what a client tries to send after the head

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
    const test::Hostile_Exchange x = test::hostile_exchange(server_->port(), server_->pid(), c.head, STREAMED);
    EXPECT_EQ(x.answer.compare(0, 13, c.status), 0) << x.answer;
    EXPECT_NE(x.answer.find("Connection: close\r\n"), std::string::npos) << x.answer;
    // The server ended the connection long before the client was done.
    EXPECT_LT(x.streamed, STREAMED / 4);
    EXPECT_LT(x.grown_kib, 16 * 1024);
  }
}

// A client that waits for the go-ahead hears the refusal instead.
TEST_F(Request_Limits, ExpectContinueGetsTheRefusal) {
  const test::Hostile_Exchange x = test::hostile_exchange(
      server_->port(), server_->pid(), commit_head("", "Content-Length: 1610612736\r\nExpect: 100-continue\r\n"), 0);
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
    const test::Hostile_Exchange x = test::hostile_exchange(server_->port(), server_->pid(), c.request, 0);
    EXPECT_EQ(x.answer.compare(0, 13, c.status), 0) << x.answer.substr(0, 200);
    EXPECT_NE(x.answer.find(c.says), std::string::npos) << x.answer.substr(0, 200);
  }
}

// The library grows a line without bound until it ends: a head is held to
// a cap before the library reads any of it, and a good request that comes
// in pieces is still waited for.
TEST_F(Request_Limits, HeadBoundedBeforeItIsRead) {
  std::string headers = "GET /k2/r/ndmp/host?uuid=h HTTP/1.1\r\nX-Access-Key: " + std::string(KEY) + "\r\n";
  for (int i = 0; headers.size() < 20 * 1024; ++i) headers += "X-Many-" + std::to_string(i) + ": header\r\n";
  const std::string lookup = "GET /k2/r/ndmp/host?uuid=h HTTP/1.1\r\nX-Access-Key: " + std::string(KEY) + "\r\n\r\n";
  const test::Head_Case cases[] = {
      {"endless request line", "GET /k2/r/ndmp/host?uuid=", STREAMED, 0, nullptr, true, ""},
      {"endless header line", "GET /k2/r/ndmp/host?uuid=h HTTP/1.1\r\nX-Long: ", STREAMED, 0, nullptr, true, ""},
      {"20 KiB of headers", headers + "\r\n", 0, 0, "HTTP/1.1 431 ", false, ""},
      {"lookup a few bytes at a time", lookup, 0, 3, "HTTP/1.1 200 ", false, "\"rows\""},
  };
  for (const auto& c : cases) test::expect_head_case(c, server_->port(), server_->pid());
}

}  // namespace
