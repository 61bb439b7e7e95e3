#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/cmd/server_config.h"
#include "ndmp/core/control_agent.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/pool_lookup.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"
#include "support/row_name.h"

namespace {

using test::operator<<;

const char* const VAR = "/var/opt/brenvik/vellisk3";
const char* const ETC = "/etc/opt/brenvik/vellisk3";
const int START_WAIT_MS = 60000;  // may build what is missing first
const uint32_t RECORD_SIZE = 65536;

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

// The run command on an empty product root, in a private network
// namespace.
class Run_Command {
 public:
  // Skips without root.
  void start(const std::vector<std::string>& args) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    std::string why;
    ASSERT_TRUE(test::enter_private_netns(&why)) << why;
    // A shell cannot trap a signal it was started with ignored.
    signal(SIGINT, SIG_DFL);
    std::vector<std::string> argv{"bash", RUN_SCRIPT, "--serve", "--build", BUILD_DIR};
    argv.insert(argv.end(), args.begin(), args.end());
    script_.reset(new test::Child(argv, true));
    ASSERT_TRUE(script_->wait_for_stderr("Ctrl-C stops them.\n", START_WAIT_MS))
        << script_->stderr_text();
  }

  const test::Temp_Dir& root() const { return root_; }
  test::Child& script() { return *script_; }
  std::string images() const { return root_.path() + VAR + "/pools/default"; }
  std::string access_key() const {
    std::ifstream key_file(root_.path() + ETC + "/product_server/access_key");
    std::string key;
    std::getline(key_file, key);
    return key;
  }

 private:
  test::Temp_Dir root_;
  test::Scoped_Env env_{"VELLISK3_ROOT", root_.path().c_str()};
  std::unique_ptr<test::Child> script_;
};

class Run_Script : public ::testing::TestWithParam<Run_Case> {};

// The stand-in with its default pool, the tape server configured to ask
// it, both stopped by Ctrl-C.
TEST_P(Run_Script, StartsBothAndStopsOnInterrupt) {
  const Run_Case& c = GetParam();
  Run_Command run;
  ASSERT_NO_FATAL_FAILURE(run.start(c.args));
  if (IsSkipped()) return;
  test::Child& script = run.script();
  const test::Temp_Dir& root = run.root();

  const std::string images = run.images();
  EXPECT_NE(
      script.stderr_text().find(std::string("tape server: NDMP on ") + c.listens_on + ":10000"),
      std::string::npos)
      << script.stderr_text();
  EXPECT_NE(script.stderr_text().find("images go to: " + images + "\n"), std::string::npos)
      << script.stderr_text();
  const std::string server_line = "product server: http://127.0.0.1:";
  const size_t at = script.stderr_text().find(server_line);
  ASSERT_NE(at, std::string::npos) << script.stderr_text();
  const size_t digits = at + server_line.size();
  const std::string port = script.stderr_text().substr(
      digits, script.stderr_text().find_first_not_of("0123456789", digits) - digits);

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
  EXPECT_EQ(std::to_string(config.ta_param.port), port);
  Host_Manager::instance()->access_key(run.access_key());
  Pool_Info pool;
  ASSERT_TRUE(get_pool_info(config.ta_param.host, config.ta_param.port, config.ta_param.ssl,
                            "default", "", pool, false, 5));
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
  // A session child that has not run yet may hold the socket a moment longer.
  EXPECT_TRUE(test::wait_listening(false, test::DAEMON_WAIT_MS));
}

INSTANTIATE_TEST_SUITE_P(Cases, Run_Script, ::testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A backup and a recover through the tape server the run command started:
// the pool lookup goes to the stand-in, the image lands in its default pool
// and comes back byte for byte.
struct Served_Case {
  const char* name;
  int version;
};

class Run_Script_Served : public ::testing::TestWithParam<Served_Case> {};

// An agent reached over TCP on loopback.
void remote_agent(ndmagent& agent, int version, int port, const std::string& account,
                  const std::string& password, char auth_type) {
  agent.conn_type = NDMCONN_TYPE_REMOTE;
  agent.protocol_version = static_cast<char>(version);
  snprintf(agent.host, sizeof agent.host, "127.0.0.1");
  agent.port = port;
  snprintf(agent.account, sizeof agent.account, "%s", account.c_str());
  snprintf(agent.password, sizeof agent.password, "%s", password.c_str());
  agent.auth_type = auth_type;
}

int run_job(int operation, int version, const test::Ndmp_Data_Service& filer,
            std::string& description) {
  std::unique_ptr<ndm_session> sess(new ndm_session);
  init_ndmlog(&sess->param.log);
  sess->param.log_tag = "JOB";
  sess->param.log_level = 1;
  ndm_job_param& job = sess->control_acb.job;
  job.operation = operation;
  remote_agent(job.data_agent, version, filer.port(), filer.config().account,
               filer.config().password, 't');
  remote_agent(job.tape_agent, version, NDMA_DAEMON_PORT, NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD,
               'm');
  static char bu_type[] = "dump";
  static char root_path[] = "/";
  job.bu_type = bu_type;
  job.tape_device = &description[0];
  job.record_size = RECORD_SIZE;
  job.env_tab["FILESYSTEM"] = "/vol/a";
  job.nlist_tab.n_nlist = 1;
  job.nlist_tab.nlist[0].original_path = root_path;
  job.nlist_tab.nlist[0].destination_path = root_path;
  const int rc = ndma_client_session(sess.get());
  sess->plumb.release_connections();
  return rc;
}

TEST_P(Run_Script_Served, BackupLandsInTheDefaultPool) {
  const Served_Case& c = GetParam();
  Run_Command run;
  ASSERT_NO_FATAL_FAILURE(run.start({}));
  if (IsSkipped()) return;

  // The job's description of the tape, where the tape server looks for it.
  const std::string tmp = run.root().path() + VAR + "/agent/tmp";
  std::filesystem::create_directories(tmp);
  std::string description = tmp + "/tape.json";
  std::ofstream(description)
      << R"({"pool_uuid": "default", "device_uuid": "", "definition_uuid": "job", )"
      << R"("subdir": "sub", "name": "image", "mounted_devices": {}, "access_key": ")"
      << run.access_key() << "\"}";

  test::Data_Service_Config config;
  config.highest_version = c.version;
  config.auth_types = {test::WIRE_AUTH_TEXT};
  config.image.length = 5 * RECORD_SIZE + 777;
  config.image.seed = 23;
  test::Ndmp_Data_Service filer(config);
  ASSERT_TRUE(filer.start());

  ASSERT_EQ(run_job(NDM_JOB_OP_BACKUP, c.version, filer, description), 0);
  test::Data_Service_Outcome backup;
  ASSERT_TRUE(filer.wait_for_halt(&backup, test::DAEMON_WAIT_MS));
  EXPECT_EQ(backup.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
  struct stat st;
  EXPECT_EQ(stat((run.images() + "/sub/image").c_str(), &st), 0) << "no image in the default pool";

  ASSERT_EQ(run_job(NDM_JOB_OP_EXTRACT, c.version, filer, description), 0);
  test::Data_Service_Outcome recover;
  ASSERT_TRUE(filer.wait_for_halt(&recover, test::DAEMON_WAIT_MS));
  EXPECT_EQ(recover.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
  EXPECT_TRUE(recover.image_ok);
  EXPECT_EQ(recover.bytes, config.image.length);

  EXPECT_EQ(run.script().stop(SIGINT, test::DAEMON_WAIT_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, Run_Script_Served,
                         ::testing::Values(Served_Case{"v2", 2}, Served_Case{"v3", 3},
                                           Served_Case{"v4", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
