// A process whose first request to the product server is a catalog read
// shows the access key of the agent's upstream settings: the key is read
// with the settings, not only once something else has asked for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/catalog/catalog_operator.h"
#include "platform/json_value/json_object_get.h"
#include "platform/websvc/upstream_settings.h"
#include "product_server_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

TEST(Upstream_Key, FirstRequestOfAProcessCarriesTheSettingsKey) {
  test::Temp_Dir tmp;
  test::Scoped_Env root("VELLISK3_ROOT", tmp.path().c_str());
  std::ofstream(tmp.file("seed.json")) << R"({"access_keys": ["settings-key"],
      "hosts": [{"uuid": "h1", "protocol_version": 4, "address": "127.0.0.1", "port": 10000,
                 "auth_type": "none", "username": "", "password": ""}]})";
  test::Product_Server_Process server({"--db", tmp.file("db"), "--seed", tmp.file("seed.json")});
  ASSERT_GT(server.port(), 0);
  const std::string settings = tmp.path() + UPSTREAM_SETTINGS_FILE;
  std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
  std::ofstream(tmp.file("access_key")) << "settings-key\n";
  std::ofstream(settings) << R"({"host": "127.0.0.1", "port": )" << server.port()
                          << R"(, "access_key_file": ")" << tmp.file("access_key") << "\"}";

  // A child of its own: nothing in it has read the settings yet.
  test::Run_Result r = test::run_forked(
      [](int) {
        json_spirit::Value host;
        if (!read_first_catalog("/k2/r/ndmp/host?uuid=h1", host, 1, 5)) return 1;
        std::string uuid;
        return json_spirit::object_get(host.get_obj(), "uuid", uuid) && uuid == "h1" ? 0 : 2;
      },
      20000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
