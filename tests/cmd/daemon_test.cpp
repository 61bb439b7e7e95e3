#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/core/control_agent.h"
#include "support/netns.h"
#include "support/row_name.h"

namespace {

using test::operator<<;

using test::Daemon_Fixture;
using test::DAEMON_WAIT_MS;

const int STATUS_FAILED_START = 255;

// A control connection to the server on 127.0.0.1, logged in; 0 when open.
int open_session(ndmp::Control_Agent& agent) {
  agent.set_time_limits(DAEMON_WAIT_MS, DAEMON_WAIT_MS);
  return agent.connect_open("127.0.0.1", 0, 'm', NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD);
}

struct Usage_Case {
  const char* name;
  std::vector<std::string> args;
};

class Usage : public ::testing::TestWithParam<Usage_Case> {};

TEST_P(Usage, PrintsUsageAndExits255) {
  std::vector<std::string> argv{test::TAPESRVD};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const test::Run_Result r = test::run_command(argv, DAEMON_WAIT_MS, true);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, STATUS_FAILED_START);
  EXPECT_EQ(r.output, "Usage: " + std::string(test::TAPESRVD) + " <config_path> <pidfile>\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Usage,
                         ::testing::Values(Usage_Case{"no_arguments", {}},
                                           Usage_Case{"config_only", {"tapesrvd.json"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each start failure ends with 255 before the port is opened: while this
// test holds port 10000, a server that got as far as binding would fail
// there with 2 and "bind" instead.
struct Start_Failure {
  const char* name;
  const char* config;  // null: no file
  const char* says;
  enum { AS_IS, NO_KEY_FOLDER, OPEN_RUN_FOLDER } prepare;
};

const Start_Failure start_failures[] = {
    {"no_config_file", nullptr, "", Start_Failure::AS_IS},
    {"not_json", "{\"host\": ", "", Start_Failure::AS_IS},
    {"no_host", R"({"port": 8610, "ssl": false})", "host", Start_Failure::AS_IS},
    {"empty_host", R"({"host": "", "port": 8610, "ssl": false})", "host", Start_Failure::AS_IS},
    {"no_port", R"({"host": "127.0.0.1", "ssl": false})", "port", Start_Failure::AS_IS},
    {"port_text", R"({"host": "127.0.0.1", "port": "8610", "ssl": false})", "port",
     Start_Failure::AS_IS},
    {"port_wraps_to_listen_port", R"({"host": "127.0.0.1", "port": 75536, "ssl": false})", "port",
     Start_Failure::AS_IS},
    {"no_ssl", R"({"host": "127.0.0.1", "port": 8610})", "ssl", Start_Failure::AS_IS},
    {"ssl_text", R"({"host": "127.0.0.1", "port": 8610, "ssl": "no"})", "ssl",
     Start_Failure::AS_IS},
    {"bind_address_not_dotted",
     R"({"host": "127.0.0.1", "port": 8610, "ssl": false, "bind-address": "tape-server"})",
     "bind-address", Start_Failure::AS_IS},
    {"no_key_folder", R"({"host": "127.0.0.1", "port": 8610, "ssl": false})",
     "Failed to load services", Start_Failure::NO_KEY_FOLDER},
    {"pid_folder_open_to_others", R"({"host": "127.0.0.1", "port": 8610, "ssl": false})",
     "Failed to write pid to '", Start_Failure::OPEN_RUN_FOLDER},
};

class Daemon_Start_Failure : public Daemon_Fixture,
                             public ::testing::WithParamInterface<Start_Failure> {};

TEST_P(Daemon_Start_Failure, Exits255BeforeThePortOpens) {
  const Start_Failure& c = GetParam();
  const std::string config = c.config ? write_config(c.config) : std::string("/nonexistent.json");
  if (c.prepare == Start_Failure::NO_KEY_FOLDER) {
    ASSERT_EQ(rmdir(key_folder().c_str()), 0);
  }
  if (c.prepare == Start_Failure::OPEN_RUN_FOLDER) {
    ASSERT_EQ(chmod(pidfile().substr(0, pidfile().rfind('/')).c_str(), 0777), 0);
  }
  const int held = test::listen_on_10000();
  ASSERT_GE(held, 0);
  const test::Run_Result r = run({config, pidfile()});
  close(held);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, STATUS_FAILED_START) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("bind: "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, Daemon_Start_Failure, ::testing::ValuesIn(start_failures),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener that cannot be set up ends the server with a non-zero status,
// so that whoever supervises it starts it again.
struct Listener_Failure {
  const char* name;
  const char* bind;
  bool hold_port;
};

const Listener_Failure listener_failures[] = {
    {"port_taken", nullptr, true},
    {"bind_address_not_local", "192.0.2.1", false},
};

class Daemon_Listener_Failure : public Daemon_Fixture,
                                public ::testing::WithParamInterface<Listener_Failure> {};

TEST_P(Daemon_Listener_Failure, ExitsNonZero) {
  const Listener_Failure& c = GetParam();
  const std::string config = good_config(c.bind);
  const int held = c.hold_port ? test::listen_on_10000() : -1;
  if (c.hold_port) {
    ASSERT_GE(held, 0);
  }
  const test::Run_Result r = run({config, pidfile()});
  if (held >= 0) close(held);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("bind: "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, Daemon_Listener_Failure, ::testing::ValuesIn(listener_failures),
                         [](const auto& info) { return std::string(info.param.name); });

// The running server: its pid file, a session served by a child, and a clean
// stop on SIGTERM.
TEST_F(Daemon_Fixture, ServesSessionsAndStopsOnTerm) {
  auto server = start(good_config("127.0.0.1"));
  ASSERT_TRUE(server->started());
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server->stderr_text();

  struct stat st;
  ASSERT_EQ(stat(pidfile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0640);
  EXPECT_EQ(test::pid_in(pidfile()), server->pid());

  ndmp::Control_Agent agent;
  ASSERT_EQ(open_session(agent), 0) << agent.errmsg();
  EXPECT_EQ(agent.protocol_version(), 4);
  ndmp::Host_Info info;
  EXPECT_EQ(agent.config_get_host_info(info), 0) << agent.errmsg();
  agent.connect_close();

  EXPECT_EQ(server->stop(SIGTERM, DAEMON_WAIT_MS), 0);
  // A session child that has not run yet may hold the socket a moment longer.
  EXPECT_TRUE(test::wait_listening(false, test::DAEMON_WAIT_MS));
}

// SIGTERM stops the sessions with the daemon: once it has ended, nothing of
// it serves on, not even the session of a peer that stays connected.
TEST_F(Daemon_Fixture, TermEndsTheSessionsToo) {
  auto server = start(good_config("127.0.0.1"));
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server->stderr_text();
  ndmp::Control_Agent agent;
  ASSERT_EQ(open_session(agent), 0) << agent.errmsg();
  const std::vector<pid_t> sessions = test::children_of(server->pid());
  ASSERT_EQ(sessions.size(), 1u);

  EXPECT_EQ(server->stop(SIGTERM, DAEMON_WAIT_MS), 0);
  for (pid_t session : sessions) {
    const bool gone = kill(session, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "session " << session << " outlived the daemon";
    if (!gone) kill(session, SIGKILL);
  }
  ndmp::Host_Info info;
  EXPECT_NE(agent.config_get_host_info(info), 0) << "the session still answers";
}

// A second start stops the first through the pid file and takes the port.
TEST_F(Daemon_Fixture, SecondStartStopsTheFirst) {
  const std::string config = good_config();
  auto first = start(config);
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << first->stderr_text();
  ASSERT_EQ(test::pid_in(pidfile()), first->pid());

  auto second = start(config);
  EXPECT_EQ(first->stop(0, DAEMON_WAIT_MS), 0) << "the first ends cleanly";
  if (!test::wait_listening(true, DAEMON_WAIT_MS)) {
    second->wait_for_stderr("\n\n", 1000);
    FAIL() << "the second does not listen: " << second->stderr_text() << " status "
           << second->stop(SIGTERM, DAEMON_WAIT_MS);
  }
  EXPECT_EQ(test::pid_in(pidfile()), second->pid());
  const int fd = test::connect_10000("127.0.0.1");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(test::reads_greeting(fd, DAEMON_WAIT_MS));
  close(fd);
  EXPECT_EQ(second->stop(SIGTERM, DAEMON_WAIT_MS), 0);
}

// Whether `pid`, a child of ours, has ended; it is left to be reaped.
bool has_exited(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Two daemons started at the same moment: one gives way, and the pid file
// names the one that serves, so that stopping through it leaves nothing
// listening. Several rounds, as the race shows only in some.
TEST_F(Daemon_Fixture, TwoStartedAtOnceLeaveTheServerNamed) {
  const std::string config = good_config();
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    auto a = start(config);
    auto b = start(config);
    ASSERT_TRUE(a->started() && b->started());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * DAEMON_WAIT_MS);
    while (!has_exited(a->pid()) && !has_exited(b->pid()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool a_ended = has_exited(a->pid());
    ASSERT_TRUE(a_ended || has_exited(b->pid())) << "neither gave way";
    test::Child& serving = a_ended ? *b : *a;
    test::Child& ended = a_ended ? *a : *b;
    ended.stop(0, DAEMON_WAIT_MS);
    ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << serving.stderr_text();
    EXPECT_EQ(test::pid_in(pidfile()), serving.pid());
    // Stopped through the pid file, as the next start would.
    const pid_t named = test::pid_in(pidfile());
    if (named > 0) kill(named, SIGTERM);
    EXPECT_TRUE(test::wait_listening(false, DAEMON_WAIT_MS)) << "the server named nowhere kept listening";
    serving.stop(SIGKILL, DAEMON_WAIT_MS);
    if (HasFailure()) break;
  }
}

// A pid file held by a process that is not a tape server that can be
// stopped: the start gives up with a clear message.
TEST_F(Daemon_Fixture, APidFileHeldByAnotherProcessIsReported) {
  std::ofstream(pidfile()) << "1";
  const int fd = open(pidfile().c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const test::Run_Result r = run({good_config(), pidfile()});
  close(fd);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.status, STATUS_FAILED_START);
  EXPECT_NE(r.output.find("Another tapesrvd holds the pid file " + pidfile() + " and did not stop; not started"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(test::listening_on_10000());
}

struct Bind_Case {
  const char* name;
  const char* bind;
  bool other_address_served;
};

const Bind_Case bind_cases[] = {
    {"every_address", nullptr, true},
    {"bound_to_one", "127.0.0.1", false},
};

class Daemon_Bind : public Daemon_Fixture, public ::testing::WithParamInterface<Bind_Case> {};

TEST_P(Daemon_Bind, ListensWhereConfigured) {
  const Bind_Case& c = GetParam();
  auto server = start(good_config(c.bind));
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server->stderr_text();

  const int fd = test::connect_10000("127.0.0.1");
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(test::reads_greeting(fd, DAEMON_WAIT_MS));
  close(fd);

  const int other = test::connect_10000("127.0.0.2");
  if (c.other_address_served) {
    ASSERT_GE(other, 0) << std::strerror(errno);
    EXPECT_TRUE(test::reads_greeting(other, DAEMON_WAIT_MS));
    close(other);
  } else {
    EXPECT_LT(other, 0);
    EXPECT_EQ(errno, ECONNREFUSED);
  }
  EXPECT_EQ(server->stop(SIGTERM, DAEMON_WAIT_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Daemon_Bind, ::testing::ValuesIn(bind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A session's child is reaped as soon as it ends: nothing of it is left
// when the next client comes, who is served as usual.
TEST_F(Daemon_Fixture, EndedSessionLeavesNoZombie) {
  auto server = start(good_config());
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server->stderr_text();

  const int first = test::connect_10000("127.0.0.1");
  ASSERT_GE(first, 0);
  ASSERT_TRUE(test::reads_greeting(first, DAEMON_WAIT_MS));
  const std::vector<pid_t> sessions = test::children_of(server->pid());
  ASSERT_EQ(sessions.size(), 1u);
  close(first);

  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DAEMON_WAIT_MS);
  while (!test::children_of(server->pid()).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(test::children_of(server->pid()).empty()) << "the ended session was not reaped";

  const int second = test::connect_10000("127.0.0.1");
  ASSERT_GE(second, 0);
  EXPECT_TRUE(test::reads_greeting(second, DAEMON_WAIT_MS));
  close(second);
  EXPECT_EQ(server->stop(SIGTERM, DAEMON_WAIT_MS), 0);
}

// What reaches the daemon and its sessions without being meant as a stop:
// a hang-up when the terminal it was started from goes, a broken pipe. They
// serve on, and only SIGTERM stops the daemon, which says so in its log.
struct Ignored_Case {
  const char* name;
  int sig;
};

void PrintTo(const Ignored_Case& c, std::ostream* os) { *os << c.name; }

const Ignored_Case ignored_cases[] = {
    {"hang_up", SIGHUP},
    {"broken_pipe", SIGPIPE},
};

class Daemon_Ignored_Signal : public Daemon_Fixture, public ::testing::WithParamInterface<Ignored_Case> {};

TEST_P(Daemon_Ignored_Signal, DaemonAndSessionsServeOn) {
  const int sig = GetParam().sig;
  auto server = start(good_config("127.0.0.1"));
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server->stderr_text();
  ndmp::Control_Agent before;
  ASSERT_EQ(open_session(before), 0) << before.errmsg();
  const std::vector<pid_t> sessions = test::children_of(server->pid());
  ASSERT_EQ(sessions.size(), 1u);

  ASSERT_EQ(kill(server->pid(), sig), 0);
  ASSERT_EQ(kill(sessions[0], sig), 0);
  ndmp::Host_Info info;
  EXPECT_EQ(before.config_get_host_info(info), 0) << before.errmsg();
  ndmp::Control_Agent after;
  ASSERT_EQ(open_session(after), 0) << after.errmsg();
  EXPECT_EQ(after.config_get_host_info(info), 0) << after.errmsg();
  after.connect_close();
  before.connect_close();

  const pid_t daemon = server->pid();
  EXPECT_EQ(server->stop(SIGTERM, DAEMON_WAIT_MS), 0);
  const std::string line = "tapesrvd " + std::to_string(daemon) + " stopped by SIGTERM";
  EXPECT_TRUE(server->wait_for_stderr(line, DAEMON_WAIT_MS)) << server->stderr_text();
  server->wait_for_stderr("never written", 1000);  // the rest, up to its end
  const std::string& log = server->stderr_text();
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged more than once: " << log;
  EXPECT_NE(log.find("@LM_INFO@" + line), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, Daemon_Ignored_Signal, ::testing::ValuesIn(ignored_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM and SIGINT stop the daemon alike: its sessions end with it, the
// stop is logged once with the signal's name, and the pid file goes unless
// something else has been written there meanwhile.
struct Stop_Case {
  const char* name;
  int sig;
  const char* sig_name;
  bool pid_file_rewritten;
};

void PrintTo(const Stop_Case& c, std::ostream* os) { *os << c.name; }

const Stop_Case stop_cases[] = {
    {"term", SIGTERM, "SIGTERM", false},
    {"interrupt", SIGINT, "SIGINT", false},
    {"pid_file_names_another", SIGTERM, "SIGTERM", true},
};

class Daemon_Stop : public Daemon_Fixture, public ::testing::WithParamInterface<Stop_Case> {};

TEST_P(Daemon_Stop, EndsSessionsLogsAndRemovesItsPidFile) {
  const Stop_Case& c = GetParam();
  auto server = start(good_config("127.0.0.1"));
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server->stderr_text();
  ASSERT_EQ(test::pid_in(pidfile()), server->pid());
  ndmp::Control_Agent agent;
  ASSERT_EQ(open_session(agent), 0) << agent.errmsg();
  const std::vector<pid_t> sessions = test::children_of(server->pid());
  ASSERT_EQ(sessions.size(), 1u);
  if (c.pid_file_rewritten) std::ofstream(pidfile()) << "1";

  const pid_t daemon = server->pid();
  EXPECT_EQ(server->stop(c.sig, DAEMON_WAIT_MS), 0);
  for (pid_t session : sessions) {
    const bool gone = kill(session, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "session " << session << " outlived the daemon";
    if (!gone) kill(session, SIGKILL);
  }
  const std::string line = "@LM_INFO@tapesrvd " + std::to_string(daemon) + " stopped by " + c.sig_name + "\n";
  EXPECT_TRUE(server->wait_for_stderr(line, DAEMON_WAIT_MS)) << server->stderr_text();
  server->wait_for_stderr("never written", 1000);  // the rest, up to its end
  const std::string& log = server->stderr_text();
  EXPECT_EQ(log.find("stopped by", log.find(line) + line.size()), std::string::npos) << "logged more than once: " << log;
  if (c.pid_file_rewritten) {
    EXPECT_EQ(test::pid_in(pidfile()), 1);
  } else {
    EXPECT_NE(access(pidfile().c_str(), F_OK), 0) << "the pid file still names " << test::pid_in(pidfile());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Daemon_Stop, ::testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C on the daemon's terminal reaches its whole process group, sessions
// too. A session must not die of it in the middle of its work: it serves
// on until the daemon, stopping, ends it. The daemon is held while the
// signal reaches the group, so that the session is seen on its own.
TEST_F(Daemon_Fixture, InterruptToTheGroupLeavesTheSessionsToTheDaemon) {
  test::Child server({test::TAPESRVD, good_config("127.0.0.1"), pidfile()}, true, {}, true);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(test::wait_listening(true, DAEMON_WAIT_MS)) << server.stderr_text();
  ndmp::Control_Agent agent;
  ASSERT_EQ(open_session(agent), 0) << agent.errmsg();
  const std::vector<pid_t> sessions = test::children_of(server.pid());
  ASSERT_EQ(sessions.size(), 1u);

  const pid_t daemon = server.pid();
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  ASSERT_EQ(kill(-daemon, SIGINT), 0);
  ndmp::Host_Info info;
  EXPECT_EQ(agent.config_get_host_info(info), 0) << "the session died of SIGINT: " << agent.errmsg();
  ASSERT_EQ(kill(daemon, SIGCONT), 0);

  EXPECT_EQ(server.stop(0, DAEMON_WAIT_MS), 0);
  EXPECT_TRUE(server.wait_for_stderr("tapesrvd " + std::to_string(daemon) + " stopped by SIGINT", DAEMON_WAIT_MS))
      << server.stderr_text();
  const bool gone = kill(sessions[0], 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone) << "session " << sessions[0] << " outlived the daemon";
  if (!gone) kill(sessions[0], SIGKILL);
}

}  // namespace
