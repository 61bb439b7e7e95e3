#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/cmd/server_config.h"
#include "ndmp/core/control_agent.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/pool_lookup.h"
#include "support/netns.h"
#include "support/row_name.h"

namespace {

using test::operator<<;

const char* const VAR = "/var/opt/brenvik/vellisk3";
const char* const ETC = "/etc/opt/brenvik/vellisk3";
const int START_WAIT_MS = 60000;  // may build what is missing first

struct Run_Case {
  const char* name;
  std::vector<std::string> args;
  const char* listens_on;
  bool other_address_served;
};

const Run_Case run_cases[] = {
    {"default_loopback", {}, "127.0.0.1", false},
    {"every_address", {"--bind", "any"}, "every address", true},
};

class Run_Script : public ::testing::TestWithParam<Run_Case> {};

// The run command on an empty product root: the stand-in with its default
// pool, the tape server configured to ask it, both stopped by Ctrl-C.
TEST_P(Run_Script, StartsBothAndStopsOnInterrupt) {
  const Run_Case& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir root;
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());

  // A shell cannot trap a signal it was started with ignored.
  signal(SIGINT, SIG_DFL);
  std::vector<std::string> argv{"bash", RUN_SCRIPT, "--build", BUILD_DIR};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  test::Child script(argv, true);
  ASSERT_TRUE(script.wait_for_stderr("Ctrl-C stops them.\n", START_WAIT_MS)) << script.err();

  const std::string images = root.path() + VAR + "/pools/default";
  EXPECT_NE(script.err().find(std::string("tape server: NDMP on ") + c.listens_on + ":10000"),
            std::string::npos)
      << script.err();
  EXPECT_NE(script.err().find("images go to: " + images + "\n"), std::string::npos) << script.err();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(script.err(), port, std::regex("product server: http://127\\.0\\.0\\.1:([0-9]+)")))
      << script.err();

  // The tape server serves NDMP.
  ndmp::Control_Agent agent;
  agent.set_time_limits(test::DAEMON_WAIT_MS, test::DAEMON_WAIT_MS);
  ASSERT_EQ(agent.connect_open("127.0.0.1", 0, 'm', NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD), 0)
      << agent.errmsg();
  agent.connect_close();
  const int other = test::connect_10000("127.0.0.2");
  EXPECT_EQ(other >= 0, c.other_address_served);
  if (other >= 0) close(other);

  // Its configuration names the stand-in, which knows the pool where the
  // images go.
  ndmp::Server_Config config;
  ASSERT_TRUE(config.load((root.path() + ETC + "/agent/ndmp/tapesrvd.json").c_str()));
  EXPECT_EQ(std::to_string(config.ta_param.port), port[1].str());
  std::ifstream key_file(root.path() + ETC + "/product_server/access_key");
  std::string key;
  std::getline(key_file, key);
  Host_Manager::instance()->access_key(key);
  Pool_Info pool;
  ASSERT_TRUE(get_pool_info(config.ta_param.host, config.ta_param.port, config.ta_param.ssl, "default", "",
                            pool, false, 5));
  EXPECT_EQ(pool.url, "file://" + images);
  struct stat st;
  EXPECT_EQ(stat(images.c_str(), &st), 0);

  const pid_t tapesrvd = test::pid_in(root.path() + VAR + "/run/tapesrvd.pid");
  const std::vector<pid_t> services = test::children_of(script.pid());
  EXPECT_EQ(services.size(), 2u);

  EXPECT_EQ(script.stop(SIGINT, test::DAEMON_WAIT_MS), 0);
  for (pid_t pid : services) {
    if (kill(pid, 0) == 0) {
      ADD_FAILURE() << pid << " still runs";
      kill(pid, SIGKILL);
    }
  }
  EXPECT_NE(kill(tapesrvd, 0), 0);
  EXPECT_FALSE(test::listening_on_10000());
}

INSTANTIATE_TEST_SUITE_P(Cases, Run_Script, ::testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
