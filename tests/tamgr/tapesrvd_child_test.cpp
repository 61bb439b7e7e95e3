// The manager with the real tapesrvd as its child, in a private network
// namespace so that the server may take port 10000.
#include <ace/Service_Config.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd/daemon_fixture.h"
#include "ndmp/tamgr/tape_agent_manager.h"
#include "platform/process/simple_reactor.h"
#include "support/netns.h"
#include "support/process_log_capture.h"
#include "support/temp_dir.h"
#include "tamgr/manager_args.h"

namespace {

const int WAIT_MS = 20000;

std::string this_thread_netns() {
  char link[64] = {0};
  const ssize_t n = ::readlink("/proc/thread-self/ns/net", link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// The network namespace of the reactor's thread, from which restarts run.
std::string reactor_netns() {
  struct Probe : ACE_Event_Handler {
    std::string netns;
    int handle_exception(ACE_HANDLE) override {
      netns = this_thread_netns();
      return 0;
    }
  } probe;
  Simple_Reactor* reactor = Simple_Reactor::instance();
  if (reactor->notify(&probe, ACE_Event_Handler::EXCEPT_MASK) != 0 || !reactor->drain()) return "";
  return probe.netns;
}

// A connection to port 10000 that gets the server's greeting, tried until
// the time-out.
bool serves(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int fd = test::connect_10000("127.0.0.1");
    const bool greeted = fd >= 0 && test::reads_greeting(fd, 2000);
    if (fd >= 0) ::close(fd);
    if (greeted) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Tapesrvd_Child_Test : public test::Daemon_Fixture {
 protected:
  explicit Tapesrvd_Child_Test(bool blank_names = false) : test::Daemon_Fixture(blank_names) {}

  void SetUp() override {
    test::Daemon_Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Children started by a restart share the namespace of the reactor's
    // thread, which begins in the namespace of the thread that first uses
    // it: only a test that runs in a process of its own (as under ctest)
    // keeps them off the host's port 10000.
    if (reactor_netns() != this_thread_netns()) GTEST_SKIP() << "run each test in a process of its own";
    log_.reset(new test::Process_Log_Capture);
  }
  void TearDown() override {
    Tape_Agent_Manager::instance()->fini();
    Tape_Agent_Manager::close_instance();
    // The server's own session children are not ours; the server is gone.
    EXPECT_TRUE(test::children_of(::getpid()).empty());
    log_.reset();
  }
  bool init_server(std::vector<std::string> more) {
    std::vector<std::string> options = {
        "--tapesrvd", test::TAPESRVD, "--config-file", files_.file("tapesrvd.json"), "--pidfile", pidfile()};
    options.insert(options.end(), more.begin(), more.end());
    return test::init_manager(options);
  }
  Tape_Agent_Manager* manager() { return Tape_Agent_Manager::instance(); }

  test::Temp_Dir files_;
  std::unique_ptr<test::Process_Log_Capture> log_;
};

// Every path the manager hands the server holds blanks: the program's,
// its configuration's and pid file's, and the product root with its key
// folder.
class Tapesrvd_Child_Blank_Names_Test : public Tapesrvd_Child_Test {
 protected:
  Tapesrvd_Child_Blank_Names_Test() : Tapesrvd_Child_Test(true) {}
};

}  // namespace

TEST_F(Tapesrvd_Child_Blank_Names_Test, ServerStartsAndServes) {
  const std::string program = files_.file("tape server");
  ASSERT_EQ(::symlink(test::TAPESRVD, program.c_str()), 0);
  ASSERT_TRUE(test::init_manager(
      {"--tapesrvd", program, "--config-file", files_.file("tape server.json"), "--pidfile", pidfile()}));
  ASSERT_TRUE(manager()->start(true));
  ASSERT_TRUE(serves(WAIT_MS));
  EXPECT_TRUE(log_->wait_for_text("tapesrvd: Local key service: keys in " + key_folder() + ",", WAIT_MS));
  EXPECT_EQ(test::pid_in(pidfile()), manager()->pid());
  EXPECT_TRUE(manager()->stop());
  EXPECT_TRUE(test::wait_listening(false, WAIT_MS));
}

TEST_F(Tapesrvd_Child_Test, KilledServerIsRestartedAndServesAgain) {
  // Loaded as the host loads it: a service directive naming the factory.
  const std::string directive = std::string("dynamic TAPE_AGENT_MANAGER Service_Object * ") +
                                TAPEAGENT_LIBRARY + ":_make_Tape_Agent_Manager_Service() \"svc --tapesrvd " +
                                test::TAPESRVD + " --config-file " + files_.file("tapesrvd.json") +
                                " --pidfile " + pidfile() +
                                " --respawn-limit-count 3 --respawn-limit-interval 3600\"";
  ASSERT_EQ(ACE_Service_Config::process_directive(directive.c_str()), 0);
  const pid_t first = manager()->pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(serves(WAIT_MS));
  // Its output comes back through this process's log under its name.
  EXPECT_TRUE(log_->wait_for_text("tapesrvd: Local key service", WAIT_MS));

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(log_->wait_for_text("is respawn, pid=", WAIT_MS));
  const pid_t second = manager()->pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(serves(WAIT_MS));
  EXPECT_EQ(test::pid_in(pidfile()), second);
  EXPECT_TRUE(log_->wait_for_text("tapesrvd: Local key service", WAIT_MS, 2));

  EXPECT_EQ(ACE_Service_Config::remove(ACE_TEXT("TAPE_AGENT_MANAGER")), 0);
  EXPECT_TRUE(test::children_of(::getpid()).empty());
  EXPECT_TRUE(test::wait_listening(false, WAIT_MS));
}

TEST_F(Tapesrvd_Child_Test, ListenerFailuresStopAtTheCountLimit) {
  // The port is taken: every start fails and exits non-zero.
  const int held = test::listen_on_10000();
  ASSERT_GE(held, 0);
  ASSERT_TRUE(init_server({"-c", "3", "-i", "3600"}));
  ASSERT_TRUE(manager()->start(true));
  const std::string refused =
      std::string("The process '") + test::TAPESRVD + "' is respawned over 3 times limit\n";
  EXPECT_TRUE(log_->wait_for_text(refused, WAIT_MS));
  EXPECT_EQ(log_->count("is respawn, pid="), 3u);
  // The server's own failure reaches this log as the error it is.
  EXPECT_TRUE(log_->wait_for(
      [](const test::Logged& l) {
        return l.priority == LM_ERROR && l.text == "tapesrvd: bind: Address already in use\n";
      },
      WAIT_MS));
  ::close(held);
}

TEST_F(Tapesrvd_Child_Test, StopOnSigtermIsANormalExit) {
  ASSERT_TRUE(init_server({"--normal-exit", "0"}));
  ASSERT_TRUE(manager()->start(true));
  const pid_t pid = manager()->pid();
  ASSERT_TRUE(serves(WAIT_MS));
  // Ended from outside with its exit code 0: not restarted.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(log_->wait_for_text("exited with code 0 normally.\n", WAIT_MS));
  EXPECT_FALSE(manager()->respawning());
  EXPECT_EQ(log_->count("is respawn"), 0u);
  EXPECT_TRUE(test::wait_listening(false, WAIT_MS));
}

TEST_F(Tapesrvd_Child_Test, StopEndsTheServer) {
  ASSERT_TRUE(init_server({}));
  ASSERT_TRUE(manager()->start(true));
  ASSERT_TRUE(serves(WAIT_MS));
  EXPECT_TRUE(manager()->stop());
  EXPECT_EQ(manager()->pid(), -1);
  EXPECT_TRUE(test::wait_listening(false, WAIT_MS));
}
