#include "platform/product_server/server_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "platform/json_value/json_reader.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

const char KEY[] = "k1";

// The routes over a fresh database, served on loopback from this process.
class Server_Routes_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(store_.open(tmp_.file("db"), error)) << error;
    json_spirit::Value seed;
    ASSERT_TRUE(json_spirit::parse_json(R"({"access_keys": ["k1"]})", seed));
    ASSERT_TRUE(store_.apply_seed(seed, error)) << error;
    product_server::add_routes(server_, store_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the server runs would leave it listening for good.
    ASSERT_TRUE(test::wait_until([this] { return server_.is_running(); }, 5000));
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    test::wait_until([this] { return server_.is_running(); }, 5000);
    server_.stop();
    thread_.join();
  }

  // The status and body of a commit of `set`; status -1 without an answer.
  int commit(const std::string& set, std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    const httplib::Result res =
        client.Post("/k2/r/v2/sets/commit?module=ndmp", {{"X-Access-Key", KEY}}, set, "application/json");
    if (!res) return -1;
    body = res->body;
    return res->status;
  }

  test::Temp_Dir tmp_;
  product_server::Record_Store store_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

std::string set_text(const char* uuid, const char* pool_uuid, const char* incarnation, int seq) {
  return std::string(R"({"uuid": ")") + uuid + R"(", "pool_uuid": ")" + pool_uuid +
         R"(", "resource_uuid": "r1", "minor_resource_id": "m1", "incarnation": ")" + incarnation +
         R"(", "seq": )" + std::to_string(seq) + "}";
}

// Two hosts backing one volume up into two pools may not both record a
// number of one chain: the second is told which set holds it.
TEST_F(Server_Routes_Test, ChainNumberTakenInAnyPoolIsAConflict) {
  const struct {
    const char* name;
    std::string set;
    int status;
    const char* said;
  } cases[] = {
      {"the full", set_text("full", "p1", "i1", 1), 200, "full"},
      {"an incremental in one pool", set_text("incr-a", "p1", "i1", 2), 200, "incr-a"},
      {"the same set again", set_text("incr-a", "p1", "i1", 2), 200, "incr-a"},
      {"the chain's number in another pool", set_text("incr-b", "p2", "i1", 2), 409,
       "set incr-a (pool p1, incarnation i1) is recorded with seq 2"},
      {"the number of another chain in another pool", set_text("other", "p2", "i2", 2), 200, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    EXPECT_EQ(commit(c.set, body), c.status) << body;
    EXPECT_NE(body.find(c.said), std::string::npos) << body;
  }
  json_spirit::Array chain;
  ASSERT_TRUE(store_.incarnations("ndmp", "p1", "m1", 2, "", chain));
  EXPECT_EQ(chain.size(), 2u);
}

}  // namespace
