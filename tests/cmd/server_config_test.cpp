/*
 * Checks that Server_Config::load accepts a JSON object with host, port and ssl plus an optional
 * bind-address, and refuses anything else. Good_Case rows load through test::load_config_text and
 * are compared field by field with ta_param and bind_addr(). Bad_Case rows write their text, or
 * nothing, to a temporary c.json and call load directly, so that stderr can be captured around the
 * call. A refused load on a fresh object must leave host and bind address null. The last test
 * shows that a refused reload keeps the values of the earlier load.
 */
#include "ndmp/cmd/server_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config_text.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace {

using test::operator<<;

// One accepted document and the values the load must give; name also becomes the test's suffix
// through the instantiation's name generator.
struct Good_Case {
  const char* name;
  const char* text;
  const char* host;
  int port;
  bool ssl;
  const char* bind_addr;  // null: none
};

// Ports 0 and 65535 are both accepted, so the range is inclusive at each end. An empty
// bind-address counts as none, so bind_addr() stays null, and keys other than the four are
// ignored.
const Good_Case good_cases[] = {
    {"all", R"({"host": "ps.example", "port": 8610, "ssl": true, "bind-address": "10.1.2.3"})",
     "ps.example", 8610, true, "10.1.2.3"},
    {"no_bind", R"({"host": "127.0.0.1", "port": 443, "ssl": false})", "127.0.0.1", 443, false,
     nullptr},
    {"empty_bind", R"({"host": "h", "port": 1, "ssl": false, "bind-address": ""})", "h", 1, false,
     nullptr},
    {"port_zero", R"({"host": "h", "port": 0, "ssl": false})", "h", 0, false, nullptr},
    {"port_top", R"({"host": "h", "port": 65535, "ssl": true})", "h", 65535, true, nullptr},
    {"other_keys", R"({"host": "h", "port": 2, "ssl": false, "extra": [1, 2]})", "h", 2, false,
     nullptr},
};

class Config_Good : public ::testing::TestWithParam<Good_Case> {};

TEST_P(Config_Good, Loads) {
  const Good_Case& c = GetParam();
  ndmp::Server_Config config;
  ASSERT_TRUE(test::load_config_text(config, c.text));
  ASSERT_NE(config.ta_param.host, nullptr);
  EXPECT_STREQ(config.ta_param.host, c.host);
  EXPECT_EQ(config.ta_param.port, c.port);
  EXPECT_EQ(config.ta_param.ssl, c.ssl);
  // No row sets pool_lookup from the file, so every good load must leave it null.
  EXPECT_EQ(config.ta_param.pool_lookup, nullptr);
  if (c.bind_addr) {
    EXPECT_STREQ(config.bind_addr(), c.bind_addr);
  } else {
    EXPECT_EQ(config.bind_addr(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Config_Good, ::testing::ValuesIn(good_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Bad_Case {
  const char* name;
  const char* text;  // null: no file
  const char* says;  // in the exception line; null: no such line
};

// Unreadable, non-JSON or two-document input only has to be refused (says is null). A JSON
// document of the wrong shape must name the offending key, or report "not an object". A port is
// refused outside 0..65535 and when written as a string or a real. A bind-address is refused as a
// number, a name, the 127.1 short form or IPv6.
const Bad_Case bad_cases[] = {
    {"no_file", nullptr, nullptr},
    {"not_json", "{host: 1}", nullptr},
    {"two_documents", R"({"host": "h", "port": 1, "ssl": false} {})", nullptr},
    {"array", R"([{"host": "h", "port": 1, "ssl": false}])", "not an object"},
    {"no_host", R"({"port": 1, "ssl": false})", "host"},
    {"no_port", R"({"host": "h", "ssl": false})", "port"},
    {"no_ssl", R"({"host": "h", "port": 1})", "ssl"},
    {"host_number", R"({"host": 7, "port": 1, "ssl": false})", "host"},
    {"host_null", R"({"host": null, "port": 1, "ssl": false})", "host"},
    {"host_empty", R"({"host": "", "port": 1, "ssl": false})", "host"},
    {"port_text", R"({"host": "h", "port": "10000", "ssl": false})", "port"},
    {"port_real", R"({"host": "h", "port": 8610.5, "ssl": false})", "port"},
    {"port_negative", R"({"host": "h", "port": -1, "ssl": false})", "port"},
    {"port_above", R"({"host": "h", "port": 65536, "ssl": false})", "port"},
    // 75536 would be 10000 cut to 16 bits.
    {"port_wraps", R"({"host": "h", "port": 75536, "ssl": false})", "port"},
    {"port_huge", R"({"host": "h", "port": 18446744073709551615, "ssl": false})", "port"},
    {"ssl_text", R"({"host": "h", "port": 1, "ssl": "true"})", "ssl"},
    {"ssl_number", R"({"host": "h", "port": 1, "ssl": 1})", "ssl"},
    {"bind_number", R"({"host": "h", "port": 1, "ssl": false, "bind-address": 2130706433})",
     "bind-address"},
    {"bind_name", R"({"host": "h", "port": 1, "ssl": false, "bind-address": "tape-server"})",
     "bind-address"},
    {"bind_short_form", R"({"host": "h", "port": 1, "ssl": false, "bind-address": "127.1"})",
     "bind-address"},
    {"bind_v6", R"({"host": "h", "port": 1, "ssl": false, "bind-address": "::1"})", "bind-address"},
};

class Config_Bad : public ::testing::TestWithParam<Bad_Case> {};

TEST_P(Config_Bad, RefusedAndLeavesNoHost) {
  const Bad_Case& c = GetParam();
  test::Temp_Dir dir;
  // Writing nothing leaves c.json absent, which is what the no_file row needs.
  if (c.text) std::ofstream(dir.file("c.json")) << c.text;
  ndmp::Server_Config config;
  // Capturing for every row lets the error text of refused loads be searched and keeps it out of
  // the test output.
  testing::internal::CaptureStderr();
  const bool loaded = config.load(dir.file("c.json").c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
  EXPECT_EQ(config.ta_param.host, nullptr);
  EXPECT_EQ(config.bind_addr(), nullptr);
  // Rows without says only need the refusal, since their error need not take the exception form.
  if (c.says) {
    EXPECT_NE(err.find("Exception catch on load Server_Config, error='"), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Config_Bad, ::testing::ValuesIn(bad_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed reload keeps what an earlier load gave.
TEST(ServerConfig, FailedLoadKeepsEarlierValues) {
  ndmp::Server_Config config;
  ASSERT_TRUE(test::load_config_text(
      config, R"({"host": "ps", "port": 9, "ssl": true, "bind-address": "127.0.0.1"})"));
  testing::internal::CaptureStderr();
  // 70000 is above 65535, so this reload is refused and must not overwrite host, port, ssl or bind
  // address.
  EXPECT_FALSE(test::load_config_text(config, R"({"host": "other", "port": 70000, "ssl": false})"));
  // The captured text is dropped; the call only ends the redirection.
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(config.ta_param.host, "ps");
  EXPECT_EQ(config.ta_param.port, 9);
  EXPECT_TRUE(config.ta_param.ssl);
  EXPECT_STREQ(config.bind_addr(), "127.0.0.1");
}

}  // namespace
