/*
 * Checks parse_server_options on argument lists. A success must yield the listening address and
 * port, and a failure must leave an error message. A second test shows repeated --limit options
 * filling the listener limits, with the last value of a name winning.
 */
#include "platform/product_server/server_options.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerOptions, CommandLines) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    const char* address;
    int port;
  } cases[] = {
      {{}, true, "127.0.0.1", 8610},
      {{"--listen", "0.0.0.0:0"}, true, "0.0.0.0", 0},
      {{"--listen", "[::1]:8443"}, true, "::1", 8443},
      {{"--listen", "127.0.0.1:65535", "--db", "/tmp/x.db", "--seed", "s.json"},
       true,
       "127.0.0.1",
       65535},
      {{"--listen", "127.0.0.1:65536"}, false, "", 0},
      {{"--listen", "127.0.0.1:-1"}, false, "", 0},
      {{"--listen", "127.0.0.1"}, false, "", 0},
      {{"--listen", ":80"}, false, "", 0},
      {{"--listen", "[::1:80"}, false, "", 0},
      {{"--listen"}, false, "", 0},
      {{"--db", ""}, false, "", 0},
      {{"--tls-cert", "c.pem"}, false, "", 0},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, true, "127.0.0.1", 8610},
      {{"--verbose"}, false, "", 0},
      {{"--limit", "worker_idle_ms=0"}, false, "", 0},
      {{"--limit", "threads=2"}, false, "", 0},
      {{"--limit"}, false, "", 0},
  };
  for (const auto& c : cases) {
    product_server::Server_Options options;
    std::string error;
    std::string line;
    // The joined arguments only label failing expectations.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(product_server::parse_server_options(c.args, options, error), c.ok) << line;
    if (c.ok) {
      EXPECT_EQ(options.address, c.address) << line;
      EXPECT_EQ(options.port, c.port) << line;
    } else {
      EXPECT_FALSE(error.empty()) << line;
    }
  }
}

// The listener's limits, as the JSON-RPC endpoint takes them; each may
// come again, the last one counting.
TEST(ServerOptions, Limits) {
  // connections_per_peer is given twice, so the later 6 must win over 4; request_time_limit_ms is
  // never given and keeps its default.
  product_server::Server_Options options;
  std::string error;
  ASSERT_TRUE(product_server::parse_server_options({"--limit", "connections_per_peer=4", "--limit",
                                                    "worker_idle_ms=250", "--limit", "connections_per_peer=6"},
                                                   options, error))
      << error;
  EXPECT_EQ(options.limits.connections_per_peer, 6u);
  EXPECT_EQ(options.limits.worker_idle_ms, 250);
  EXPECT_EQ(options.limits.request_time_limit_ms, HTTP_Limits::DEFAULT_REQUEST_TIME_LIMIT_MS);
}

}  // namespace
