// The agent host program: it makes what its configuration names from the
// agent library, starts and restarts tapesrvd through the tape agent
// manager, answers JSON-RPC, and on SIGTERM ends everything and leaves no
// process behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/daemon_fixture.h"
#include "common/stored_password_key.h"
#include "platform/json_value/json_value.h"
#include "platform/runtime/string_cipher.h"
#include "rpc_client.h"
#include "slow_clients.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

// Upper bound in milliseconds for each wait on the host, its children and the commands run here.
const int GENEROUS_MS = 10000;

// Writes text to a file in the test folder and returns its path, replacing any file already there.
std::string write_file(const test::Temp_Dir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

// Returns the whole file, or an empty string when it cannot be opened, which the waits below take
// as not yet written.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A service directive that has the tape agent manager run program with its configuration and pid
// file in the test folder. It ends in a newline so more directives can follow.
std::string service_line(const test::Temp_Dir& dir, const std::string& program) {
  return "service tapes _make_Tape_Agent_Manager_Service --tapesrvd " + program + " --config-file " +
         dir.file("tapesrvd.json") + " --pidfile " + dir.file("tapesrvd.pid") + "\n";
}

// Waits until this process has no child left; false when one still runs.
// Needs the process to be a subreaper, so that what the host left behind
// comes here.
bool no_child_left(int timeout_ms) {
  // Any child reaped here counts against the result, yet the loop keeps reaping until none is left
  // or time runs out. ECHILD means no child remains.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool orphan_seen = false;
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      orphan_seen = true;  // alive (or unreaped) after the host had ended
      continue;
    }
    if (pid < 0 && errno == ECHILD) return !orphan_seen;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// After a failed check: ends whatever the host left to this process, so
// that a failing run leaves nothing running either.
struct Orphan_Guard {
  // Scans /proc for processes whose parent is this one, then kills and reaps each, so children
  // left by a failed check do not run on.
  ~Orphan_Guard() {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text;
      std::getline(stat, text);
      // The command name in parentheses may hold blanks or ')', so the fields are read after the
      // last ')': one blank, then the state letter, then the parent's pid.
      const size_t paren = text.rfind(')');
      if (paren == std::string::npos) continue;
      std::istringstream fields(text.substr(paren + 2));
      char state = 0;
      pid_t ppid = 0;
      fields >> state >> ppid;
      if (ppid != getpid()) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);  // a killed child ends at once
    }
    closedir(proc);
  }
};

// A call of `method` that asks `service`, with MD5 authentication.
std::string query_call(const char* method, const test::Ndmp_Data_Service& service, int id) {
  const test::Data_Service_Config& filer = service.config();
  // A JSON-RPC 2.0 request to the filer service's local port with MD5 authentication; the password
  // travels encrypted with the stored password key.
  json_spirit::Object params{
      {"address", "127.0.0.1"},
      {"port", service.port()},
      {"auth_type", "md5"},
      {"username", filer.account},
      {"password",
       encrypt_string(filer.password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH)}};
  std::string body;
  EXPECT_TRUE(json_spirit::generate_json(
      json_spirit::Object{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", id}}, body));
  return body;
}

TEST(Agent_Host_Program, RunsTheServicesUntilSigtermAndLeavesNoProcess) {
  // As subreaper, this process inherits the tapesrvd that the host starts if the host ends first,
  // so no_child_left can see and reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Orphan_Guard orphans;
  test::Temp_Dir dir;
  test::Scoped_Env runs("STAND_IN_RUNS", dir.file("runs").c_str());
  test::Scoped_Env steps("STAND_IN_STEPS", "out:started,listen:0");
  std::string config = write_file(dir, "agent_host.conf",
                                  std::string("library ") + TAPEAGENT_LIBRARY + "\n" +
                                      service_line(dir, STAND_IN_TAPESRVD) +
                                      "job_creator _make_NDMP_Job_Creator\n"
                                      "instance _make_NDMP_Instance_Handler\n"
                                      "listen 127.0.0.1 0\n"
                                      "method ndmp.host_info _make_JSON_RPC_NDMP_Host_Info_Handler\n");
  test::Data_Service_Config filer;
  test::Ndmp_Data_Service service(filer);
  ASSERT_TRUE(service.start());

  // Declared outside the block so the checks after the host's scope can test that this pid is
  // gone.
  pid_t tapesrvd = -1;
  {
    // Its standard output joins its standard error, where the test reads.
    test::Child host({"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2", AGENT_HOST_PROGRAM, config});
    // The shell execs the host with $0 as its program and the configuration in $@, so the child's
    // pid is the host's own.
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for_stderr("\nready\n", GENEROUS_MS)) << host.stderr_text();
    const std::string out = host.stderr_text();
    EXPECT_NE(out.find("instance NDMP enabled\n"), std::string::npos) << out;
    size_t at = out.find("listening on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    int port = std::stoi(out.substr(at + 23));

    // tapesrvd runs with the configuration the manager wrote; it says so
    // once it runs, which may be after the host is ready.
    std::string started;
    // The assignment inside the condition leaves started holding the file's text once it is not
    // empty.
    ASSERT_TRUE(test::wait_until([&] { return !(started = read_file(dir.file("runs"))).empty(); }, GENEROUS_MS));
    // stoi reads the first line, the pid of the first start.
    tapesrvd = std::stoi(started);
    // Signal 0 only checks that the process exists.
    EXPECT_EQ(kill(tapesrvd, 0), 0);
    EXPECT_NE(read_file(dir.file("tapesrvd.json")).find("\"host\""), std::string::npos);

    // The reply must be a JSON object carrying a result member, so the call went through the host
    // to the filer service.
    test::Rpc_Answer a = test::post_rpc(port, query_call("ndmp.host_info", service, 7), 10);
    ASSERT_TRUE(a.received);
    ASSERT_EQ(a.reply.type(), json_spirit::obj_type) << a.body;
    EXPECT_TRUE(a.reply.get_obj().count("result")) << a.body;

    // A tapesrvd that dies is started again.
    ASSERT_EQ(kill(tapesrvd, SIGKILL), 0);
    std::string runs;
    ASSERT_TRUE(test::wait_until(
        [&] {
          runs = read_file(dir.file("runs"));
          // Two newlines mean a second start has been recorded.
          return std::count(runs.begin(), runs.end(), '\n') >= 2;
        },
        GENEROUS_MS));
    // The pid after the first newline is the restarted tapesrvd.
    tapesrvd = std::stoi(runs.substr(runs.find('\n') + 1));
    EXPECT_EQ(kill(tapesrvd, 0), 0);

    EXPECT_EQ(host.stop(SIGTERM, GENEROUS_MS), 0) << host.stderr_text();
  }
  // Runs after the host's Child has left scope; the restarted tapesrvd, reparented here, must have
  // ended as well.
  EXPECT_TRUE(no_child_left(GENEROUS_MS)) << "tapesrvd " << tapesrvd << " outlived the host";
  EXPECT_NE(kill(tapesrvd, 0), 0);
}

// The listen directive's limits guard the host's JSON-RPC listener: slow
// clients, more than their share, neither hold it nor keep another peer out.
TEST(Agent_Host_Program, SlowClientsAreCutByTheListenLimits) {
  test::Temp_Dir dir;
  // These two values go into the listen directive and are the bounds that expect_cut checks the
  // held connections against.
  const int request_limit_ms = 1500;
  const size_t per_peer = 2;
  std::string config = write_file(dir, "agent_host.conf",
                                  std::string("library ") + TAPEAGENT_LIBRARY +
                                      "\nlisten 127.0.0.1 0 request_time_limit_ms=" + std::to_string(request_limit_ms) +
                                      " connections_per_peer=" + std::to_string(per_peer) +
                                      "\nmethod ndmp.fs_info _make_JSON_RPC_NDMP_FSInfo_Handler threads=1 queue=0\n");
  test::Child host({"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2", AGENT_HOST_PROGRAM, config});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_for_stderr("\nready\n", GENEROUS_MS)) << host.stderr_text();
  const std::string out = host.stderr_text();
  size_t at = out.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 23));

  std::vector<long> held;
  // call_among_slow_clients fills held while making a normal call, and that call must still be
  // answered.
  test::expect_normal_answer(test::call_among_slow_clients(port, test::NORMAL_CALL, held));
  test::expect_cut(held, request_limit_ms, per_peer);
  EXPECT_EQ(host.stop(SIGTERM, GENEROUS_MS), 0) << host.stderr_text();
}

// One agent host program with a configuration of the test's folder; its
// log and its standard output come on one stream.
std::unique_ptr<test::Child> start_host(const std::string& config) {
  // The shell's exec puts the host in its place with standard output joined to standard error.
  return std::unique_ptr<test::Child>(
      new test::Child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2", AGENT_HOST_PROGRAM, config}));
}

// Whether a line of `log` holds "YYYY-MM-DD HH:MM:SS.mmm" and then `rest`.
bool stamped(const std::string& log, const std::string& rest) {
  // The stamp's shape is 23 characters; a '0' marks any digit, and every other character must
  // match as it stands.
  const std::string shape = "0000-00-00 00:00:00.000";
  // Tries each occurrence of rest, skipping one too near the start to have a whole stamp before
  // it.
  for (size_t at = log.find(rest); at != std::string::npos; at = log.find(rest, at + 1)) {
    if (at < shape.size()) continue;
    const size_t begin = at - shape.size();
    // The stamp must begin a line, either at offset zero or right after a newline.
    if (begin > 0 && log[begin - 1] != '\n') continue;
    bool fits = true;
    for (size_t i = 0; i < shape.size() && fits; ++i) {
      const char c = log[begin + i];
      fits = shape[i] == '0' ? c >= '0' && c <= '9' : c == shape[i];
    }
    if (fits) return true;
  }
  return false;
}

TEST(Agent_Host_Program, HangUpEndsItAsAStopDoes) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Orphan_Guard orphans;
  test::Temp_Dir dir;
  test::Scoped_Env steps("STAND_IN_STEPS", "listen:0");
  const std::string config = write_file(
      dir, "agent_host.conf", std::string("library ") + TAPEAGENT_LIBRARY + "\n" + service_line(dir, STAND_IN_TAPESRVD));
  {
    auto host = start_host(config);
    ASSERT_TRUE(host->wait_for_stderr("\nready\n", GENEROUS_MS)) << host->stderr_text();
    // Every log line says when and how grave.
    EXPECT_TRUE(stamped(host->stderr_text(), "@LM_INFO@Success start ")) << host->stderr_text();
    // SIGHUP must end the host with status 0 just as SIGTERM does, and leave no child behind.
    EXPECT_EQ(host->stop(SIGHUP, GENEROUS_MS), 0) << host->stderr_text();
  }
  EXPECT_TRUE(no_child_left(GENEROUS_MS));
}

// A call waiting for a silent filer does not hold the stop up to its time
// limit, long enough for a supervisor to kill the host and leave tapesrvd
// running unsupervised.
TEST(Agent_Host_Program, StopWithACallOnASilentFilerIsPrompt) {
  const int stop_ms = 5000;  // the call would hold it for two minutes
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Orphan_Guard orphans;
  test::Temp_Dir dir;
  test::Scoped_Env runs("STAND_IN_RUNS", dir.file("runs").c_str());
  test::Scoped_Env steps("STAND_IN_STEPS", "listen:0");
  test::Data_Service_Config filer;
  // This filer service accepts connections but never answers, so a call to it waits until its own
  // time limit.
  filer.silence = test::Data_Service_Silence::AT_ACCEPT;
  test::Ndmp_Data_Service silent(filer);
  ASSERT_TRUE(silent.start());
  const std::string config = write_file(dir, "agent_host.conf",
                                        std::string("library ") + TAPEAGENT_LIBRARY + "\n" +
                                            service_line(dir, STAND_IN_TAPESRVD) + "listen 127.0.0.1 0\n" +
                                            "method ndmp.fs_info _make_JSON_RPC_NDMP_FSInfo_Handler\n");
  pid_t tapesrvd = -1;
  {
    auto host = start_host(config);
    ASSERT_TRUE(host->wait_for_stderr("\nready\n", GENEROUS_MS)) << host->stderr_text();
    const std::string out = host->stderr_text();
    const size_t at = out.find("listening on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    const int port = std::stoi(out.substr(at + 23));
    std::string started;
    ASSERT_TRUE(test::wait_until([&] { return !(started = read_file(dir.file("runs"))).empty(); }, GENEROUS_MS));
    tapesrvd = std::stoi(started);

    // The call runs on its own thread so the test can stop the host while it waits; 60 is the
    // limit passed to post_rpc.
    auto pending = std::async(std::launch::async, test::post_rpc, port, query_call("ndmp.fs_info", silent, 9), 60);
    // One accepted connection shows that the host's handler is now waiting on the filer.
    ASSERT_TRUE(test::wait_until([&] { return silent.connections_accepted() == 1; }, GENEROUS_MS));
    // The stop must finish within stop_ms, far below the call's own limit.
    EXPECT_EQ(host->stop(SIGTERM, stop_ms), 0) << host->stderr_text();
    // The call's thread is waited for inside the block, before the checks for leftover processes.
    pending.wait();
  }
  EXPECT_TRUE(no_child_left(GENEROUS_MS)) << "tapesrvd " << tapesrvd << " outlived the host";
  EXPECT_NE(kill(tapesrvd, 0), 0);
}

TEST(Agent_Host_Program, ProductRootWithABlank) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Orphan_Guard orphans;
  test::Temp_Dir dir;
  // A blank in the folder and program names tests how the service directive's paths are quoted.
  const std::string root = dir.file("product root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const std::string program = root + "/tape srvd";
  ASSERT_EQ(test::run_command({"/bin/cp", STAND_IN_TAPESRVD, program}, GENEROUS_MS).status, 0);
  test::Scoped_Env steps("STAND_IN_STEPS", "config,listen:0");
  // Each path is in double quotes so that it stays one argument.
  const std::string config = write_file(dir, "agent_host.conf",
                                        std::string("library ") + TAPEAGENT_LIBRARY +
                                            "\nservice tapes _make_Tape_Agent_Manager_Service --tapesrvd \"" +
                                            program + "\" --config-file \"" + root + "/tapesrvd.json\" --pidfile \"" +
                                            root + "/tapesrvd.pid\"\n");
  {
    auto host = start_host(config);
    ASSERT_TRUE(host->wait_for_stderr("\nready\n", GENEROUS_MS)) << host->stderr_text();
    // Its output is re-logged as it comes, maybe after "ready".
    EXPECT_TRUE(host->wait_for_stderr("tapesrvd: config {\"host\"", GENEROUS_MS)) << host->stderr_text();
    // The manager wrote tapesrvd.json into the folder whose name has the blank.
    EXPECT_EQ(access((root + "/tapesrvd.json").c_str(), F_OK), 0);
    EXPECT_EQ(host->stop(SIGTERM, GENEROUS_MS), 0) << host->stderr_text();
  }
  EXPECT_TRUE(no_child_left(GENEROUS_MS));
}

// The host with the real tapesrvd, in a private network namespace where
// it may take port 10000.
class Agent_Host_Tapesrvd : public test::Daemon_Fixture {
 protected:
  // Becomes subreaper only after the base setup succeeded and did not skip.
  void SetUp() override {
    test::Daemon_Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  // The same service directive as above, now naming the real tapesrvd, with its files in files_.
  std::string host_config() {
    return write_config(std::string("library ") + TAPEAGENT_LIBRARY + "\n" + service_line(files_, test::TAPESRVD),
                        "agent_host.conf");
  }
  test::Temp_Dir files_;
  // Declared last, orphans_ is destroyed first, before files_.
  Orphan_Guard orphans_;
};

TEST_F(Agent_Host_Tapesrvd, PortTakenIsNoReadyButTheReason) {
  // Holds port 10000 so tapesrvd cannot bind it.
  const int held = test::listen_on_10000();
  ASSERT_GE(held, 0);
  // run_command waits for the host to end on its own; the port is freed only after that.
  const test::Run_Result r = test::run_command({AGENT_HOST_PROGRAM, host_config()}, GENEROUS_MS, true);
  close(held);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output.find("\nready\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("respawn"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("line 2: service tapes did not start"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("@LM_ERROR@tapesrvd: bind: Address already in use\n"), std::string::npos) << r.output;
  EXPECT_TRUE(no_child_left(GENEROUS_MS));
}

// Waits until every child of this process (the host's orphans among
// them) has ended and been reaped; false when one still runs.
bool children_end(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Unlike no_child_left, a child reaped here does not count as a failure; only one still
    // running at the time-out does.
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno == ECHILD) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(Agent_Host_Tapesrvd, StopWithAPeerConnectedLeavesNoProcess) {
  auto host = start_host(host_config());
  ASSERT_TRUE(host->wait_for_stderr("\nready\n", GENEROUS_MS)) << host->stderr_text();
  // A peer that holds its session: served by a child of tapesrvd.
  const int peer = test::connect_10000("127.0.0.1");
  ASSERT_GE(peer, 0);
  // Reading the greeting shows the peer's session is running before the stop.
  ASSERT_TRUE(test::reads_greeting(peer, GENEROUS_MS));
  EXPECT_EQ(host->stop(SIGTERM, GENEROUS_MS), 0) << host->stderr_text();
  host->wait_for_stderr("\n(the end of its log)", GENEROUS_MS);  // reads the rest
  // Asked to end, not killed.
  EXPECT_EQ(host->stderr_text().find("killed by signal"), std::string::npos) << host->stderr_text();
  // The peer is still connected here, so its session must end because of the stop, not because the
  // peer closed.
  EXPECT_TRUE(children_end(GENEROUS_MS)) << "the session of a connected peer outlived the stop";
  close(peer);
}

struct Start_Case {
  const char* name;
  std::string config;  // "DIR/" stands for the test's folder
  // Text that the host's output must contain.
  const char* says;
};

// gtest prints a parameter through this overload, by its name.
void PrintTo(const Start_Case& c, std::ostream* os) { *os << c.name; }

// Configurations the host must refuse at start.
const Start_Case START_CASES[] = {
    {"no_config", "", "cannot open"},
    {"bad_line", "library " TAPEAGENT_LIBRARY "\nlisten here\n", "line 2: expected listen"},
    {"missing_library", "library DIR/nonexistent.so\n", "nonexistent.so"},
    {"missing_factory", "library " TAPEAGENT_LIBRARY "\ninstance _make_Nothing\n", "has no _make_Nothing"},
    {"tapesrvd_not_there",
     "library " TAPEAGENT_LIBRARY
     "\nservice tapes _make_Tape_Agent_Manager_Service --tapesrvd DIR/nonexistent --config-file DIR/t.json "
     "--pidfile DIR/t.pid\n",
     "service tapes did not start"},
    {"service_of_the_wrong_kind", "library " TAPEAGENT_LIBRARY "\nservice x _make_NDMP_Instance_Handler\n",
     "agent_host.conf, line 2: _make_NDMP_Instance_Handler makes NDMP_Instance_Handler, which is no "
     "ACE_Service_Object"},
    {"instance_of_the_wrong_kind", "library " TAPEAGENT_LIBRARY "\n# a comment\ninstance _make_NDMP_Job_Creator\n",
     "agent_host.conf, line 3: _make_NDMP_Job_Creator makes NDMP_Job_Creator, which is no Instance_Handler"},
    {"job_creator_of_the_wrong_kind",
     "library " TAPEAGENT_LIBRARY "\njob_creator _make_Tape_Agent_Manager_Service\n",
     "line 2: _make_Tape_Agent_Manager_Service makes Tape_Agent_Manager_Service, which is no Job_Creator"},
    {"method_of_the_wrong_kind",
     "library " TAPEAGENT_LIBRARY "\nlisten 127.0.0.1 0\nmethod m _make_NDMP_Instance_Handler\n",
     "agent_host.conf, line 3: m: _make_NDMP_Instance_Handler makes NDMP_Instance_Handler, which is no "
     "JSON_RPC_Handler"},
    {"method_not_there", "library " TAPEAGENT_LIBRARY "\nlisten 127.0.0.1 0\nmethod m _make_Nothing\n", "m:"},
};

class Agent_Host_Start : public testing::TestWithParam<Start_Case> {};

TEST_P(Agent_Host_Start, RefusesWithAReasonAndLeavesNoProcess) {
  const Start_Case& c = GetParam();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::Temp_Dir dir;
  std::string text = c.config;
  // Replaces every "DIR/" with the test folder's path and a slash.
  for (size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 4, dir.path() + "/");
  std::string config = dir.file("agent_host.conf");
  // An empty config writes no file, so the no_config case runs on a path that does not exist.
  if (!text.empty()) write_file(dir, "agent_host.conf", text);
  test::Run_Result r = test::run_command({AGENT_HOST_PROGRAM, config}, GENEROUS_MS, true);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  // A refused start must leave no child either.
  EXPECT_TRUE(no_child_left(GENEROUS_MS));
}

// Each instance is named by its case's name member.
INSTANTIATE_TEST_SUITE_P(Cases, Agent_Host_Start, testing::ValuesIn(START_CASES),
                         [](const testing::TestParamInfo<Start_Case>& i) { return std::string(i.param.name); });

TEST(Agent_Host_Program, RefusesAnOption) {
  test::Run_Result r = test::run_command({AGENT_HOST_PROGRAM, "-x"}, GENEROUS_MS, true);
  ASSERT_TRUE(r.finished);
  // An unknown option ends with status 2 and a usage line, unlike the status 1 of a refused
  // configuration.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;
}

}  // namespace
