#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
#include "platform/storage/uri_parser.h"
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
  const char* root;  // the product root, below a fresh folder
};

const Run_Case run_cases[] = {
    {"default_loopback", {}, "127.0.0.1", false, ""},
    {"every_address", {"--bind", "any"}, "every address", true, ""},
    {"root_with_blanks", {}, "127.0.0.1", false, "/my product root #1 100%20"},
};

// The run command on an empty product root, in a private network
// namespace.
class Run_Command {
 public:
  // The root is `name` below a fresh folder, the folder itself when empty.
  explicit Run_Command(const std::string& name = "") : root_(dir_.path() + name) {}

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

  const std::string& root() const { return root_; }
  test::Child& script() { return *script_; }
  std::string images() const { return root_ + VAR + "/pools/default"; }
  std::string access_key() const {
    std::ifstream key_file(root_ + ETC + "/product_server/access_key");
    std::string key;
    std::getline(key_file, key);
    return key;
  }

 private:
  test::Temp_Dir dir_;
  std::string root_;
  test::Scoped_Env env_{"VELLISK3_ROOT", root_.c_str()};
  std::unique_ptr<test::Child> script_;
};

class Run_Script : public ::testing::TestWithParam<Run_Case> {};

// The stand-in with its default pool, the tape server configured to ask
// it, both stopped by Ctrl-C.
TEST_P(Run_Script, StartsBothAndStopsOnInterrupt) {
  const Run_Case& c = GetParam();
  Run_Command run(c.root);
  ASSERT_NO_FATAL_FAILURE(run.start(c.args));
  if (IsSkipped()) return;
  test::Child& script = run.script();
  const std::string& root = run.root();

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
  ASSERT_TRUE(config.load((root + ETC + "/agent/ndmp/tapesrvd.json").c_str()));
  EXPECT_EQ(std::to_string(config.ta_param.port), port);
  Host_Manager::instance()->access_key(run.access_key());
  Pool_Info pool;
  ASSERT_TRUE(get_pool_info(config.ta_param.host, config.ta_param.port, config.ta_param.ssl,
                            "default", "", pool, false, 5));
  URI uri;
  ASSERT_TRUE(URI_Parser::parse(pool.url, uri)) << pool.url;
  EXPECT_EQ(uri.scheme, "file");
  EXPECT_EQ(uri.path, images);
  struct stat st;
  EXPECT_EQ(stat(images.c_str(), &st), 0);

  const pid_t tapesrvd = test::pid_in(root + VAR + "/run/tapesrvd.pid");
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
  const std::string tmp = run.root() + VAR + "/agent/tmp";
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

namespace {

const int REFUSAL_WAIT_MS = 20000;
const int DEMO_WAIT_MS = 120000;

// Files and folders under `root`, none when nothing was made there.
std::vector<std::string> made_under(const std::string& root) {
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    made.push_back(entry.path().string());
  return made;
}

// A command line the run command refuses before it builds or starts
// anything: it says why, exits 1 and leaves the product root empty.
struct Refusal_Case {
  const char* name;
  std::vector<std::string> args;  // "TMP" stands for a fresh empty folder
  bool port_taken;                // port 10000 held (in a private namespace)
  const char* says;
};

const Refusal_Case refusal_cases[] = {
    {"bytes_zero", {"--bytes", "0"}, false, "--bytes 0 is less than one record (65536 bytes)"},
    {"bytes_below_one_record", {"--bytes", "65535"}, false, "--bytes 65535 is less than one record"},
    {"bytes_not_a_number", {"--bytes", "64M"}, false, "--bytes needs a number"},
    {"build_not_a_build", {"--build", "TMP"}, false, "TMP is not a build folder"},
    {"build_missing_elsewhere", {"--build", "TMP/buidl"}, false, "TMP/buidl is not a build folder"},
    {"serve_build_not_a_build", {"--serve", "--build", "TMP"}, false, "TMP is not a build folder"},
    {"port_taken", {"--build", BUILD_DIR}, true, "port 10000 is taken"},
    {"serve_port_taken", {"--serve", "--build", BUILD_DIR}, true, "port 10000 is taken"},
};

class Run_Script_Refuses : public ::testing::TestWithParam<Refusal_Case> {};

TEST_P(Run_Script_Refuses, BeforeAnythingStarts) {
  const Refusal_Case& c = GetParam();
  int holder = -1;
  if (c.port_taken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    std::string why;
    ASSERT_TRUE(test::enter_private_netns(&why)) << why;
    holder = test::listen_on_10000();
    ASSERT_GE(holder, 0);
  }
  test::Temp_Dir root, tmp;
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());
  std::vector<std::string> argv{"bash", RUN_SCRIPT};
  for (std::string a : c.args) {
    if (a.compare(0, 3, "TMP") == 0) a.replace(0, 3, tmp.path());
    argv.push_back(a);
  }
  const test::Run_Result r = test::run_command(argv, REFUSAL_WAIT_MS, true);
  if (holder >= 0) close(holder);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  std::string says = c.says;
  if (says.compare(0, 3, "TMP") == 0) says.replace(0, 3, tmp.path());
  EXPECT_NE(r.output.find("run.sh: " + says), std::string::npos) << r.output;
  EXPECT_EQ(made_under(root.path()), std::vector<std::string>()) << r.output;
  EXPECT_EQ(made_under(tmp.path()), std::vector<std::string>()) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, Run_Script_Refuses, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes an executable shell script.
void write_script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// A step's tools talk a lot: the run command says the step in one line,
// keeps their output in the step's log, and when the step fails names that
// log and shows only its end. Here the package manager of a fresh machine
// fails after a hundred lines.
TEST(Run_Script_Steps, KeepToolOutputInTheLogAndShowItsEndOnFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir root, tools, build;
  // A configured build folder whose build files are not written yet.
  std::ofstream(build.file("CMakeCache.txt")) << "# not configured yet\n";
  write_script(tools.file("dpkg-query"), "exit 1\n");
  write_script(tools.file("debconf-set-selections"), "cat >/dev/null\n");
  write_script(tools.file("sudo"), "exec \"$@\"\n");
  write_script(tools.file("apt-get"),
               "[ \"$1\" = update ] && exit 0\n"
               "i=1; while [ $i -le 100 ]; do echo \"Unpacking package-$i\"; i=$((i+1)); done\n"
               "echo 'E: no space left' >&2; exit 100\n");
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());
  test::Scoped_Env path("PATH", (tools.path() + ":" + getenv("PATH")).c_str());

  const test::Run_Result r =
      test::run_command({"bash", RUN_SCRIPT, "--build", build.path()}, REFUSAL_WAIT_MS, true);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string log = root.path() + VAR + "/run/setup.log";
  EXPECT_EQ(r.output.find("installing "), 0u) << r.output;
  EXPECT_NE(r.output.find(" packages... (log: " + log + ")\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("packages failed (log: " + log + ")\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  | Unpacking package-100\n  | E: no space left\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("package-50\n"), std::string::npos) << "more than the log's end shown";
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("Unpacking package-1\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Unpacking package-100\n"), std::string::npos) << logged;
}

// A service that ends before it is ready: the run names its log and shows
// why.
TEST(Run_Script_Steps, AServiceThatEndsEarlyNamesItsLog) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir root;
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());
  const test::Run_Result r = test::run_command(
      {"bash", RUN_SCRIPT, "--serve", "--build", BUILD_DIR, "--server-port", "70000"}, REFUSAL_WAIT_MS, true);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string log = root.path() + VAR + "/run/product_server.log";
  EXPECT_NE(r.output.find("run.sh: the product server ended before it was ready (log: " + log + ")\n" +
                          "last lines of " + log + ":\n" +
                          "  | product_server: --listen wants ADDRESS:PORT, not 127.0.0.1:70000\n"),
            std::string::npos)
      << r.output;
}

struct Demo_Case {
  const char* name;
  std::vector<std::string> args;
  bool whole_record;
  const char* root;  // the product root, below a fresh folder
};

const Demo_Case demo_cases[] = {
    {"essentials", {}, false, ""},
    {"verbose", {"--verbose"}, true, ""},
    // Every path the run hands on holds it: the key folder, the tape
    // server's configuration and pid file, the pool and its URL.
    {"root_with_blanks", {}, false, "/my product root #1 100%20"},
};

class Run_Script_Demo : public ::testing::TestWithParam<Demo_Case> {};

// The demonstration in one record: one line per step, the essentials of
// the backup set, the whole catalog record only when asked, and explicit
// respawn limits for the tape server.
TEST_P(Run_Script_Demo, SaysEachStepAndTheEssentials) {
  const Demo_Case& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir dir, tools;
  const std::string root = dir.path() + c.root;
  // The build is there; a build started from a test would change what
  // other tests run. The stand-in talks as a build does.
  write_script(tools.file("cmake"), "echo \"[1/1] cmake stand-in $*\"\n");
  test::Scoped_Env env("VELLISK3_ROOT", root.c_str());
  test::Scoped_Env path("PATH", (tools.path() + ":" + getenv("PATH")).c_str());
  std::vector<std::string> argv{"bash", RUN_SCRIPT, "--build", BUILD_DIR, "--bytes", "65536"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const test::Run_Result r = test::run_command(argv, DEMO_WAIT_MS, true);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string out = r.output;
  EXPECT_EQ(out.find("building the programs in " + std::string(BUILD_DIR) + "... (log: " + root +
                     VAR + "/run/build.log)\n"),
            0u)
      << out;
  EXPECT_EQ(out.find("cmake stand-in"), std::string::npos) << "the build's own output shown:\n" << out;
  std::ifstream build_log(root + VAR + "/run/build.log");
  std::string logged;
  std::getline(build_log, logged);
  EXPECT_EQ(logged.find("[1/1] cmake stand-in --build " + std::string(BUILD_DIR)), 0u) << logged;
  for (const char* essential : {"\nbackup set: ", ", level 0 (full)\n", "\nimage: ", " bytes on disk\n",
                                "\nbackup: 65536 bytes in ", "\nrestore: 65536 bytes in ", " MB/s\n",
                                "\ndone: backup and restore succeeded"})
    EXPECT_NE(out.find(essential), std::string::npos) << essential << " missing:\n" << out;
  EXPECT_EQ(out.find("catalog record:\n") != std::string::npos, c.whole_record) << out;
  EXPECT_EQ(out.find("\"pieces\"") != std::string::npos, c.whole_record) << out;

  std::ifstream conf(root + ETC + "/agent/agent_host.conf");
  const std::string text((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" --respawn-limit-count "), std::string::npos) << text;
  EXPECT_NE(text.find(" --respawn-limit-interval "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Run_Script_Demo, ::testing::ValuesIn(demo_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What show_job.py draws on a terminal for these report lines.
std::string drawn_on_a_terminal(const std::vector<std::string>& reports) {
  int master = -1, slave = -1, in[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no terminal";
  if (pipe2(in, O_CLOEXEC) != 0) return "no pipe";
  std::string script = RUN_SCRIPT;
  script.replace(script.rfind('/') + 1, std::string::npos, "show_job.py");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(slave, 1);
    execlp("python3", "python3", script.c_str(), "restore", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  close(in[0]);
  for (const std::string& line : reports) {
    const std::string text = line + "\n";
    if (write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
  }
  close(in[1]);
  std::string drawn;
  pollfd p{master, POLLIN, 0};
  char buffer[4096];
  ssize_t n;
  // The terminal reports an error once the script has ended.
  while (poll(&p, 1, REFUSAL_WAIT_MS) == 1 && (n = read(master, buffer, sizeof buffer)) > 0)
    drawn.append(buffer, static_cast<size_t>(n));
  close(master);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return drawn;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Show_Job, DrawsTheFullBarOnce) {
  const std::string drawn = drawn_on_a_terminal(
      {R"({"event": "progress", "percent": 40})", R"({"event": "progress", "percent": 100})",
       R"({"event": "progress", "percent": 100})", R"({"event": "progress", "percent": 100})",
       R"({"event": "progress", "percent": 100})", R"({"event": "success"})"});
  EXPECT_EQ(count_of(drawn, " 40%"), 1u) << drawn;
  EXPECT_EQ(count_of(drawn, "100%"), 1u) << drawn;
  EXPECT_NE(drawn.find("restore: success"), std::string::npos) << drawn;
}

TEST(Show_Job, CompletesTheBarOfASuccessThatStoppedShort) {
  const std::string drawn = drawn_on_a_terminal(
      {R"({"event": "progress", "percent": 93})", R"({"event": "success"})"});
  EXPECT_EQ(count_of(drawn, "100%"), 1u) << drawn;
}

}  // namespace
