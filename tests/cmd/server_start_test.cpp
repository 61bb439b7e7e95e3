/*
 * Tests three start-up helpers. init_server_session fills an ndm_session from a loaded
 * Server_Config and the ACE debug switch. key_service_arguments builds the local key service's
 * argument list, and load_key_service registers that service in ACE's service repository. The
 * key-service tests point the product-root environment variable at a temporary folder, so the
 * expected key folder lies under it. Each load test closes the service configuration afterwards,
 * so the next row starts with no LOCAL_KEY registered.
 */
#include <ace/ACE.h>
#include <ace/Service_Config.h>
#include <ace/Service_Repository.h>
#include <ace/Service_Types.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config_text.h"
#include "ndmp/cmd/key_service.h"
#include "ndmp/cmd/server_session.h"
#include "platform/keysvc/local_key_service.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace {

using test::operator<<;

// debug is the ACE::debug value in force during init; log_level is the level that value should
// yield, and bind_addr is what the config carries.
struct Session_Case {
  const char* name;
  bool debug;
  const char* config;
  int log_level;
  const char* bind_addr;
};

const Session_Case session_cases[] = {
    {"quiet_any_address", false, R"({"host": "ps", "port": 8610, "ssl": true})", 1, nullptr},
    {"debug_bound", true,
     R"({"host": "ps", "port": 8610, "ssl": true, "bind-address": "127.0.0.1"})", 9, "127.0.0.1"},
};

class Server_Session : public ::testing::TestWithParam<Session_Case> {};

TEST_P(Server_Session, ParametersFromConfigAndDebugSwitch) {
  const Session_Case& c = GetParam();
  ndmp::Server_Config config;
  ASSERT_TRUE(test::load_config_text(config, c.config));

  // The global debug flag is saved and restored straight after init, so later tests see it
  // unchanged even if the checks below fail.
  const bool was = ACE::debug();
  ACE::debug(c.debug);
  std::unique_ptr<ndm_session> sess(new ndm_session);
  // 42 is neither expected level, so the check proves init wrote log_level rather than leaving it.
  sess->param.log_level = 42;
  init_server_session(*sess, config);
  ACE::debug(was);

  EXPECT_EQ(sess->param.log_level, c.log_level);
  EXPECT_STREQ(sess->param.log_tag, "SERVER_SESS");
  EXPECT_EQ(sess->param.monitor_max_count, 0);
  EXPECT_NE(sess->param.log.deliver, nullptr);
  EXPECT_NE(sess->param.log.ace_deliver, nullptr);
  if (c.bind_addr) {
    EXPECT_STREQ(sess->param.bind_addr, c.bind_addr);
  } else {
    EXPECT_EQ(sess->param.bind_addr, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Server_Session, ::testing::ValuesIn(session_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Begins with a slash, so it is appended to the root text with no separator added.
const char KEY_FOLDER[] = "/etc/opt/brenvik/vellisk3/agent/key.d";

TEST(KeyService, ArgumentsNameTheFolderUnderTheProductRoot) {
  test::Temp_Dir dir;
  const std::string root = dir.file("product root");
  test::Scoped_Env env("VELLISK3_ROOT", root.c_str());
  // The key folder must arrive as a single argument, with the store type after -t.
  EXPECT_EQ(key_service_arguments(),
            (std::vector<std::string>{"-s", root + KEY_FOLDER, "-t", "sqlite"}));
}

// The product root is a folder of that name in a fresh folder; the service
// must get its key folder whole, however the root is spelt.
struct Load_Case {
  const char* name;
  const char* root;
  bool make_folder;
  mode_t mode;
  bool loads;
};

// A folder that others can write (0777) is refused like a missing one. Roots with blanks, quotes,
// backslash, a dollar sign or non-ASCII bytes must still load and reach the service unchanged.
const Load_Case load_cases[] = {
    {"folder_present", "root", true, 0700, true},
    {"folder_missing", "root", false, 0, false},
    {"folder_others_write", "root", true, 0777, false},
    {"root_with_blanks", "my product root", true, 0700, true},
    {"root_with_quotes_and_backslash", "it's \"the\" root\\", true, 0700, true},
    {"root_with_dollar_and_accent", "$HOME r\xc3\xa9sum\xc3\xa9 #1", true, 0700, true},
};

class Key_Service_Load : public ::testing::TestWithParam<Load_Case> {};

TEST_P(Key_Service_Load, LoadsOnlyWithAUsableFolder) {
  const Load_Case& c = GetParam();
  test::Temp_Dir dir;
  // The root itself is not made here; create_directories below makes it along with the key folder,
  // and a missing-folder row leaves both absent.
  const std::string root = dir.file(c.root);
  test::Scoped_Env env("VELLISK3_ROOT", root.c_str());
  const std::string folder = root + KEY_FOLDER;
  if (c.make_folder) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
  }
  EXPECT_EQ(load_key_service(), c.loads);
  const ACE_Service_Type* found = nullptr;
  // find returns 0 only when LOCAL_KEY is registered, so registration must match the load result.
  EXPECT_EQ(ACE_Service_Repository::instance()->find("LOCAL_KEY", &found) == 0, c.loads);
  if (found) {
    // object() gives an untyped pointer, so it is cast back to ACE_Service_Object before the
    // downcast to the concrete service.
    const auto* service = static_cast<const Local_Key_Service*>(
        static_cast<const ACE_Service_Object*>(found->type()->object()));
    EXPECT_EQ(service->settings().key_folder, folder);
  }
  // Removes the services this row loaded, so the next row's find starts from an empty repository.
  ACE_Service_Config::close();
}

INSTANTIATE_TEST_SUITE_P(Cases, Key_Service_Load, ::testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
