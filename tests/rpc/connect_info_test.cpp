// Reading the filer's connection from a call's params, and what is logged
// when they are not usable; the filer a call holds a share of workers for.
#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "common/stored_password_key.h"
#include "ndmp/websvcs_agent/json_rpc_ndmp_query_handler.h"
#include "platform/runtime/string_cipher.h"
#include "support/log_capture.h"

namespace {

using json_spirit::Object;

struct Connect_Info_Case {
  const char* name;
  Object params;
  bool ok;
  // The authentication letter read from "auth_type": 't' for "Text", 'n' for "none".
  int letter;
  std::string username;
  std::string password;
  ACE_Log_Priority priority;  // of the one line logged when refused
  const char* log_start;      // "": nothing logged
};

void PrintTo(const Connect_Info_Case& c, std::ostream* os) { *os << c.name; }

// Encrypts with the stored password key, the form get_connect_info is expected to decrypt.
std::string stored(const std::string& password) {
  return encrypt_string(password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
}

std::vector<Connect_Info_Case> cases() {
  // Every field valid; each case below changes at most one of them.
  const Object base{{"address", "filer.example"}, {"port", 0}, {"auth_type", "Text"},
                    {"username", "root"}, {"password", stored("clear text")}};
  // Copies `base` with `key` set to `v`, or removed when `v` is a null Value, e.g.
  // with("username", json_spirit::Value()) drops the username.
  auto with = [&base](const char* key, json_spirit::Value v) {
    Object p = base;
    if (v.is_null()) p.erase(key);
    else p[key] = v;
    return p;
  };
  // password_does_not_decrypt passes the clear text where a stored form belongs: it is refused
  // with no line logged.
  return {
      {"text", base, true, 't', "root", "clear text", LM_DEBUG, ""},
      {"none_ignores_the_account", with("auth_type", "none"), true, 'n', "", "", LM_DEBUG, ""},
      {"port_a_string", with("port", "10000"), false, 0, "", "", LM_WARNING,
       "Exception catch on get_connect_info, error='key \"port\": string, not"},
      {"no_username", with("username", json_spirit::Value()), false, 0, "", "", LM_WARNING,
       "Exception catch on get_connect_info, error='key \"username\": missing'"},
      {"password_a_number", with("password", 12345), false, 0, "", "", LM_WARNING,
       "Exception catch on get_connect_info, error='key \"password\": integer, not string'\n"},
      {"empty_auth_type", with("auth_type", ""), false, 0, "", "", LM_WARNING,
       "JSON-RPC NDMP handler: auth_type is empty\n"},
      {"password_does_not_decrypt", with("password", "clear text"), false, 0, "", "", LM_DEBUG, ""},
  };
}

class Connect_Info : public testing::TestWithParam<Connect_Info_Case> {};

TEST_P(Connect_Info, FilledOrRefusedWithItsLogLine) {
  const Connect_Info_Case& c = GetParam();
  test::Log_Capture log;
  std::string address, username, password;
  // -1 and 0 differ from what a successful call writes, so a field left unset shows.
  int port = -1, letter = 0;
  // ASSERT so that the field checks below run only when the result is the expected one.
  ASSERT_EQ(JSON_RPC_NDMP_Query_Handler::get_connect_info(c.params, address, port, letter, username, password), c.ok);
  if (c.ok) {
    EXPECT_EQ(address, "filer.example");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(letter, c.letter);
    EXPECT_EQ(username, c.username);
    EXPECT_EQ(password, c.password);
  }
  // rfind(start, 0) == 0 means the one logged line begins with `log_start`.
  if (*c.log_start) {
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].priority, c.priority);
    EXPECT_EQ(log.lines()[0].text.rfind(c.log_start, 0), 0u) << log.lines()[0].text;
  } else {
    EXPECT_TRUE(log.lines().empty());
  }
  // No logged line, in any case, may contain the clear password.
  for (const test::Log_Line& line : log.lines()) EXPECT_EQ(line.text.find("clear text"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Params, Connect_Info, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Connect_Info_Case>& i) { return std::string(i.param.name); });

// Params that name one filer host in different ways, and ones that name
// none or none that can be found.
struct Filer_Case {
  const char* name;
  json_spirit::Value params;
  // A found call with an empty `host` names no filer; a refused call's error must begin with
  // `host`.
  bool found;
  const char* host;  // "": none; or the start of the error
};

void PrintTo(const Filer_Case& c, std::ostream* os) { *os << c.name; }

// Params with the given address and port and auth_type "none".
Object at(json_spirit::Value address, json_spirit::Value port) {
  return Object{{"address", address}, {"port", port}, {"auth_type", "none"}};
}

// The found hosts show each way of writing the address turned into dotted form: 0x7f is 127, and
// 2130706433 is 127 × 2^24 + 1. An array for params, a missing address or a numeric one is found
// with no host, not refused.
const Filer_Case FILER_CASES[] = {
    {"dotted_quad", at("127.0.0.1", 10001), true, "127.0.0.1"},
    {"short_form", at("127.1", 10001), true, "127.0.0.1"},
    {"hexadecimal", at("0x7f.0.0.1", 10001), true, "127.0.0.1"},
    {"whole_number", at("2130706433", 10001), true, "127.0.0.1"},
    {"another_port", at("127.0.0.1", 0), true, "127.0.0.1"},
    {"a_name", at("localhost", 10000), true, "127.0.0.1"},
    {"a_name_in_capitals", at("LocalHost", 10000), true, "127.0.0.1"},
    {"no_address", Object{{"port", 10000}}, true, ""},
    {"address_a_number", at(127, 10000), true, ""},
    {"params_an_array", json_spirit::Array{}, true, ""},
    {"name_that_does_not_resolve", at("no-such-filer.invalid", 10000), false,
     "Failed to resolve filer address 'no-such-filer.invalid': "},
    {"empty_name", at("", 10000), false, "Failed to resolve filer address '': "},
};

class Filer_Host : public testing::TestWithParam<Filer_Case> {};

// Calls to one filer host share one part of the workers however the caller
// writes its address; a name that has none is refused at once.
TEST_P(Filer_Host, OneAddressForOneHost) {
  const Filer_Case& c = GetParam();
  std::string host, error;
  const auto start = std::chrono::steady_clock::now();
  const bool found = JSON_RPC_NDMP_Query_Handler::filer_host_of(
      c.params, start + std::chrono::seconds(5), host, error);
  EXPECT_EQ(found, c.found) << error;
  if (c.found)
    EXPECT_EQ(host, c.host);
  else
    EXPECT_EQ(error.rfind(c.host, 0), 0u) << error;
  // A name with no address must be refused well before the deadline, not waited on until it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Names each instance after its case, as in the suite above.
INSTANTIATE_TEST_SUITE_P(Params, Filer_Host, testing::ValuesIn(FILER_CASES),
                         [](const testing::TestParamInfo<Filer_Case>& i) { return std::string(i.param.name); });

}  // namespace
