// The tape agent manager with a stand-in child: options, the configuration
// file, restarts within their limits, normal exits and the end.
#include "ndmp/tamgr/tape_agent_manager.h"

#include <ace/Service_Config.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/tamgr/tape_agent_manager_service.h"
#include "platform/json_value/json_reader.h"
#include "platform/process/simple_reactor.h"
#include "support/process.h"
#include "support/process_log_capture.h"
#include "support/temp_dir.h"
#include "support/yielding_thread.h"
#include "tamgr/manager_args.h"

namespace {

// An upper bound on each wait; waits end as soon as their condition holds.
const int WAIT_MS = 20000;

// Empty when the file does not exist, as before the first child starts.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = WAIT_MS) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// No child of this process is left, not even one that was never reaped.
bool no_children() {
  // errno is cleared so ECHILD comes from this call; a live child gives 0 and a zombie gives its
  // pid (and is reaped), both counting as false.
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class Manager_Test : public testing::Test {
 protected:
  // fini stops the child while the instance still exists; only then is it closed and the absence
  // of children checked.
  void TearDown() override {
    Tape_Agent_Manager::instance()->fini();
    Tape_Agent_Manager::close_instance();
    EXPECT_TRUE(no_children());
  }

  // init with the stand-in child and the files of this test's folder.
  bool init_stand_in(std::vector<std::string> more = {}) {
    // Config and pidfile go into the test's own folder; extra options follow the fixed ones.
    std::vector<std::string> options = {"--tapesrvd", STAND_IN_TAPESRVD, "--config-file",
                                        config(),     "--pidfile",       dir_.file("tapesrvd.pid")};
    options.insert(options.end(), more.begin(), more.end());
    return test::init_manager(options);
  }
  std::string config() const { return dir_.file("tapesrvd.json"); }
  std::vector<std::string> runs() const { return read_lines(dir_.file("runs")); }
  Tape_Agent_Manager* manager() { return Tape_Agent_Manager::instance(); }

  test::Temp_Dir dir_;
  test::Process_Log_Capture log_;
  // Declared after dir_, since members are built in declaration order and this one needs dir_'s
  // file name.
  test::Scoped_Env runs_env_{"STAND_IN_RUNS", dir_.file("runs").c_str()};
};

}  // namespace

// A bad value is warned about and leaves that setting at its default, 0 or empty, while the good
// entries of a list are kept: "0,3,x,-1" keeps 0 and 3. 4294967296 overflows a 32-bit count, while
// 4294967295 fits; "-0" is taken as 0 without a warning, but an empty entry is warned about.
TEST_F(Manager_Test, OptionTable) {
  struct Case {
    std::vector<std::string> options;
    uint32_t count, interval;
    std::set<int> normal;
    std::vector<std::string> warnings;  // logged lines, in order
  } cases[] = {
      {{"--normal-exit", "0,3,x,-1"},
       0,
       0,
       {0, 3},
       {"normal-exit contains non-digit: x\n", "normal-exit must be positive, actual -1\n"}},
      {{"-c", "7", "--respawn-limit-count", "4294967296"},
       7,
       0,
       {},
       {"respawn-limit-count is integer overflow: 4294967296\n"}},
      {{"--respawn-limit-count", "4294967295", "-i", "12x"},
       4294967295u,
       0,
       {},
       {"respawn_limit_interval_ contains non-digit: 12x\n"}},
      {{"-e", "2147483648,5", "-c", ""},
       0,
       0,
       {5},
       {"normal-exit is integer overflow: 2147483648\n", "respawn-limit-count contains non-digit: \n"}},
      {{"-z", "1", "--respawn-limit-interval", "3600", "-c", "3"},
       3,
       3600,
       {},
       {"Unknown service monitor option z\n", "Schedule timer for respawn limit 3 3600s.\n"}},
      {{"-e", "-0,,4"}, 0, 0, {0, 4}, {"normal-exit contains non-digit: \n"}},
      // A misspelt option sets nothing: the user is warned.
      {{"--respawn-limit-cont", "3"}, 0, 0, {}, {"Unknown service monitor option respawn-limit-cont\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    // A fresh instance per case, so settings from the previous case cannot leak in.
    Tape_Agent_Manager::close_instance();
    test::Process_Log_Capture log;
    EXPECT_TRUE(test::init_manager(c.options));
    EXPECT_EQ(manager()->respawn_limit_count(), c.count);
    EXPECT_EQ(manager()->respawn_limit_interval(), c.interval);
    EXPECT_EQ(manager()->normal_exit_codes(), c.normal);
    std::vector<std::string> texts;
    for (const test::Logged& l : log.lines()) {
      texts.push_back(l.text);
      // The timer line, logged when both a count and an interval are set, is the only line not at
      // LM_WARNING.
      if (l.text.find("Schedule timer") == std::string::npos) {
        EXPECT_EQ(l.priority, LM_WARNING) << l.text;
      }
    }
    EXPECT_EQ(texts, c.warnings);
    // Stops the manager, and with it the timer the case may have scheduled, before the next case.
    manager()->fini();
  }
}

// init accepts paths that do not exist and stores them as given.
TEST_F(Manager_Test, PathOptionsLongAndShort) {
  ASSERT_TRUE(
      test::init_manager({"-n", "/opt/t", "-f", "/etc/c.json", "--pidfile", "/run/p", "-a", "10.1.2.3"}));
  EXPECT_EQ(manager()->tapesrvd_path(), "/opt/t");
  EXPECT_EQ(manager()->config_path(), "/etc/c.json");
  EXPECT_EQ(manager()->pidfile(), "/run/p");
  EXPECT_EQ(manager()->bind_address(), "10.1.2.3");
}

// The file is JSON with host, port and ssl, and with bind-address only when that option is set and
// non-empty; it is written with mode 0640.
TEST_F(Manager_Test, ConfigurationFile) {
  struct Case {
    std::vector<std::string> options;
    bool has_bind_address;
  } cases[] = {{{}, false}, {{"--bind-address", ""}, false}, {{"--bind-address", "127.0.0.2"}, true}};
  for (const Case& c : cases) {
    Tape_Agent_Manager::close_instance();
    ::unlink(config().c_str());
    ASSERT_TRUE(init_stand_in(c.options));
    ASSERT_TRUE(manager()->generate_config_file());
    struct stat st;
    ASSERT_EQ(::stat(config().c_str(), &st), 0);
    // Only the permission and special bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    json_spirit::Value value;
    ASSERT_TRUE(json_spirit::load_json(config().c_str(), value));
    const json_spirit::Object& object = value.get_obj();
    EXPECT_EQ(object.at("host").get_str(), "127.0.0.1");
    EXPECT_EQ(object.at("port").get_int(), 8610);
    EXPECT_EQ(object.at("ssl").get_bool(), false);
    EXPECT_EQ(object.count("bind-address"), c.has_bind_address ? 1u : 0u);
    if (c.has_bind_address) {
      EXPECT_EQ(object.at("bind-address").get_str(), "127.0.0.2");
    }
    // The key count shows no key beyond those checked.
    EXPECT_EQ(object.size(), c.has_bind_address ? 4u : 3u);
    manager()->fini();
  }
}

TEST_F(Manager_Test, OutputIsRelogged) {
  test::Scoped_Env steps("STAND_IN_STEPS", "out:hello,err:x@host@tapesrvd@1@LM_WARNING@warned,wait");
  ASSERT_TRUE(init_stand_in());
  ASSERT_TRUE(manager()->start(true));
  EXPECT_TRUE(log_.wait_for(
      [](const test::Logged& l) { return l.priority == LM_WARNING && l.text == "tapesrvd: warned\n"; },
      WAIT_MS));
  // The plain stdout line is relogged once, not duplicated.
  EXPECT_EQ(log_.count("tapesrvd: hello\n"), 1u);
}

TEST_F(Manager_Test, KilledChildIsRestartedWithANewPid) {
  test::Scoped_Env steps("STAND_IN_STEPS", "wait");
  ASSERT_TRUE(init_stand_in({"--respawn-limit-count", "3", "--respawn-limit-interval", "3600"}));
  ASSERT_TRUE(manager()->start(true));
  const pid_t first = manager()->pid();
  ASSERT_GT(first, 0);
  // Waits for the child to record its start, so the first run is on file before the kill and the
  // second entry comes from the restart.
  ASSERT_TRUE(wait_until([&] { return runs().size() == 1; }));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(log_.wait_for_text("is respawn, pid=", WAIT_MS));
  const pid_t second = manager()->pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(wait_until([&] { return runs().size() == 2; }));
  EXPECT_EQ(runs().back(), std::to_string(second));
  EXPECT_EQ(log_.count("killed by signal 9\n"), 1u);
  // Signal 0 only checks that the new pid exists.
  EXPECT_EQ(::kill(second, 0), 0);
}

// With a limit of 3 restarts in 3600 s, a child that keeps exiting is restarted three times; the
// fourth restart is refused with an emergency line.
TEST_F(Manager_Test, FourthRestartInsideTheIntervalIsRefused) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:1");
  ASSERT_TRUE(init_stand_in({"-c", "3", "-i", "3600"}));
  ASSERT_TRUE(manager()->start(true));
  const std::string refused =
      std::string("The process '") + STAND_IN_TAPESRVD + "' is respawned over 3 times limit\n";
  ASSERT_TRUE(log_.wait_for(
      [&](const test::Logged& l) { return l.priority == LM_EMERGENCY && l.text == refused; }, WAIT_MS));
  EXPECT_EQ(runs().size(), 4u);  // the start and three restarts
  EXPECT_EQ(log_.count("is respawn, pid="), 3u);
}

// A child that fails at once (its port taken, say) is not restarted
// without pause, even with no limits: the pauses grow.
TEST_F(Manager_Test, QuickFailuresAreRestartedAfterGrowingPauses) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:2");
  ASSERT_TRUE(init_stand_in());
  ASSERT_TRUE(manager()->start(true));
  ASSERT_TRUE(wait_until([&] { return runs().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Pauses of 0.1, 0.2, 0.4, 0.8 and 1.6 s fit at most six runs into the
  // time; without them it runs hundreds of times.
  EXPECT_LE(runs().size(), 7u);
  // The pauses slow restarting but do not end it.
  EXPECT_TRUE(manager()->respawning());
  EXPECT_GE(log_.count("exited with code 2\n"), 3u);
}

// The first pause after a quick failure, in milliseconds.
const int FIRST_PAUSE_MS = 100;

// A child that ends at once may have its exit handled before start() has
// returned: it still ran only a moment, and its restart waits. The caller
// lets the reactor go first, so that the exit is handled then whenever the
// child has ended by the time it is watched; that is so in most rounds.
TEST_F(Manager_Test, ExitHandledWhileStartingStillWaitsForTheRestart) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:2");
  Simple_Reactor::instance();  // its thread started at the usual policy
  // Up to six rounds, and no further one once a round has failed.
  for (int round = 0; round < 6 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    Tape_Agent_Manager::close_instance();
    ASSERT_TRUE(init_stand_in());
    const size_t earlier = runs().size();
    // The clock starts before start(), so `waited` spans the start, the exit, the pause and the
    // second run.
    const auto before = std::chrono::steady_clock::now();
    bool started = false;
    ASSERT_TRUE(test::run_yielding([&] { started = manager()->start(true); }));
    ASSERT_TRUE(started);
    // The start of this round and one restart.
    ASSERT_TRUE(wait_until([&] { return runs().size() >= earlier + 2; }));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), FIRST_PAUSE_MS)
        << "restarted without a pause";
    manager()->fini();
  }
}

// While a restart waits out its pause, the interval's tick starts no child
// of its own: the pause holds, and one child follows it.
TEST_F(Manager_Test, TickDuringAPendingRestartStartsNoChild) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:1");
  // An interval, and so a tick, but no count limit.
  ASSERT_TRUE(init_stand_in({"-i", "3600"}));
  ASSERT_TRUE(manager()->start(true));
  // After the third quick exit the restart waits 0.4 s: time enough for
  // the tick to come first.
  ASSERT_TRUE(log_.wait_for_text("exited with code 1\n", WAIT_MS, 3));
  // The environment is read at each spawn, so every child started from now on waits.
  test::Scoped_Env now_waits("STAND_IN_STEPS", "wait");
  ASSERT_TRUE(Simple_Reactor::instance()->drain());  // the pause is set
  const pid_t ended = manager()->pid();
  // Calls the timer handler directly, as the interval's tick would.
  manager()->handle_timeout(ACE_Time_Value::zero, nullptr);
  EXPECT_EQ(manager()->pid(), ended) << "the tick started a child";
  // Restarts followed the first two exits only; the third still waits out its pause.
  EXPECT_EQ(log_.count("is respawn, pid="), 2u);

  ASSERT_TRUE(log_.wait_for_text("is respawn, pid=", WAIT_MS, 3));
  EXPECT_TRUE(wait_until([&] { return runs().size() == 4; }));
  EXPECT_NE(manager()->pid(), ended);
  EXPECT_EQ(::kill(manager()->pid(), 0), 0);
  // Four first-pauses later there is still no extra run or restart, so the tick queued no start of
  // its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * FIRST_PAUSE_MS));
  EXPECT_EQ(runs().size(), 4u);
  EXPECT_EQ(log_.count("is respawn, pid="), 3u);
}

// The configuration folder does not exist, so start fails with an error line and no child runs;
// the reason after ": " is not compared.
TEST_F(Manager_Test, ConfigurationThatCannotBeWrittenIsAnErrorLine) {
  const std::string config = dir_.file("missing/tapesrvd.json");
  ASSERT_TRUE(test::init_manager({"--tapesrvd", STAND_IN_TAPESRVD, "--config-file", config}));
  EXPECT_FALSE(manager()->start(true));
  const std::string says = "Cannot write the configuration file " + config + " of '" + STAND_IN_TAPESRVD + "': ";
  EXPECT_TRUE(log_.wait_for(
      [&](const test::Logged& l) { return l.priority == LM_ERROR && l.text.compare(0, says.size(), says) == 0; },
      WAIT_MS));
  EXPECT_TRUE(runs().empty());
}

// An exit code listed as normal ends restarting: no pid, respawning off, respawn() refused and a
// single run.
TEST_F(Manager_Test, NormalExitCodeEndsItForGood) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:3");
  ASSERT_TRUE(init_stand_in({"--normal-exit", "0,3"}));
  ASSERT_TRUE(manager()->start(true));
  const std::string normal =
      std::string("The process '") + STAND_IN_TAPESRVD + "' exited with code 3 normally.\n";
  ASSERT_TRUE(log_.wait_for_text(normal, WAIT_MS));
  EXPECT_TRUE(wait_until([&] { return manager()->pid() == -1; }));
  EXPECT_FALSE(manager()->respawning());
  EXPECT_EQ(manager()->respawn(), -1);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Manager_Test, ChildIgnoringSigtermIsKilled) {
  test::Scoped_Env steps("STAND_IN_STEPS", "ignore-term,out:ready,wait");
  ASSERT_TRUE(init_stand_in());
  ASSERT_TRUE(manager()->start(true));
  ASSERT_TRUE(log_.wait_for_text("tapesrvd: ready", WAIT_MS));
  EXPECT_TRUE(manager()->stop());
  EXPECT_EQ(manager()->pid(), -1);
  EXPECT_FALSE(manager()->respawning());
  // stop escalates past the ignored SIGTERM, and the child is reaped too.
  EXPECT_TRUE(no_children());
}

// A start while the child runs keeps the same pid and does not write the configuration again, as
// the deleted file stays absent; respawning is on after start(true) although the first call passed
// false.
TEST_F(Manager_Test, StartWhileRunningWritesNothing) {
  test::Scoped_Env steps("STAND_IN_STEPS", "wait");
  ASSERT_TRUE(init_stand_in());
  ASSERT_TRUE(manager()->start(false));
  const pid_t pid = manager()->pid();
  ASSERT_EQ(::unlink(config().c_str()), 0);
  EXPECT_TRUE(manager()->start(true));
  EXPECT_EQ(manager()->pid(), pid);
  EXPECT_TRUE(manager()->respawning());
  EXPECT_NE(::access(config().c_str(), F_OK), 0);
  EXPECT_TRUE(wait_until([&] { return runs().size() == 1; }));
}

// respawn() is counted against the limit until a tick: with limit 1 the second call is refused,
// and the tick then turns restarting off and logs one line; limit 0 means no limit.
TEST_F(Manager_Test, TimerTickAgainstTheCountLimit) {
  struct Case {
    const char* limit;
    int restarts;
    bool still_respawning;
  } cases[] = {
      {"0", 2, true},  // no limit, also for the timer
      {"2", 2, true},
      {"1", 2, false},
  };
  test::Scoped_Env steps("STAND_IN_STEPS", "wait");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Tape_Agent_Manager::close_instance();
    test::Process_Log_Capture log;
    ASSERT_TRUE(init_stand_in({"-c", c.limit, "-i", "3600"}));
    ASSERT_TRUE(manager()->start(true));
    for (int i = 0; i < c.restarts; ++i) {
      // Reads the limit as one digit: with "2", both calls give 0; with "1", i = 0 gives 0 and i =
      // 1 gives -1.
      const int expect = c.limit[0] == '0' || i < c.limit[0] - '0' ? 0 : -1;
      EXPECT_EQ(manager()->respawn(), expect);
    }
    manager()->handle_timeout(ACE_Time_Value::zero, nullptr);
    EXPECT_EQ(manager()->respawning(), c.still_respawning);
    EXPECT_EQ(log.count("is respawned more than"), c.still_respawning ? 0u : 1u);
    if (c.still_respawning) {
      // The count starts again after the tick.
      EXPECT_EQ(manager()->respawn(), 0);
    }
    manager()->fini();
    EXPECT_TRUE(no_children());
  }
}

// fini leaves no child whether the child waits, ignores SIGTERM, or keeps exiting and being
// restarted; -c 1000 keeps the exiting case restarting during the 20 ms.
TEST_F(Manager_Test, FiniLeavesNoChild) {
  struct Case {
    const char* steps;
  } cases[] = {{"wait"}, {"ignore-term,wait"}, {"exit:1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Tape_Agent_Manager::close_instance();
    test::Scoped_Env steps("STAND_IN_STEPS", c.steps);
    ASSERT_TRUE(init_stand_in({"-c", "1000"}));
    ASSERT_TRUE(manager()->start(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it run, or restart a few times
    manager()->fini();
    EXPECT_EQ(manager()->pid(), -1);
    EXPECT_TRUE(no_children());
  }
}

// An exit whose restart is taken up only after fini, as when the reactor
// was already on its way to it, sets no pause: a timer left behind would
// reach the handler after it is freed.
TEST_F(Manager_Test, ExitTakenUpAfterFiniLeavesNoTimer) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:2");
  ASSERT_TRUE(init_stand_in());
  ASSERT_TRUE(manager()->start(true));
  ASSERT_TRUE(log_.wait_for_text("exited with code 2\n", WAIT_MS));
  manager()->fini();
  // Replays the exit upcall after fini, as a reactor already on its way to it would deliver it.
  manager()->handle_exception(ACE_INVALID_HANDLE);
  // cancel_timer returns how many timers it removed for the handler; 0 means none was left behind.
  EXPECT_EQ(Simple_Reactor::instance()->cancel_timer(manager(), 1), 0) << "a timer outlived fini";
  EXPECT_EQ(manager()->pid(), -1);
}

TEST_F(Manager_Test, ServiceThroughItsExportedFactory) {
  // "listen:0" lets the kernel pick a free port, and the child reports that it listens, which init
  // waits for.
  test::Scoped_Env steps("STAND_IN_STEPS", "out:up,listen:0");
  typedef Tape_Agent_Manager_Service* (*Make)(void (**)(void*));
  // RTLD_DEFAULT searches the symbols already loaded, so the factory must be exported by an object
  // in the process.
  Make make = reinterpret_cast<Make>(::dlsym(RTLD_DEFAULT, "_make_Tape_Agent_Manager_Service"));
  ASSERT_NE(make, nullptr);
  void (*deleter)(void*) = nullptr;
  Tape_Agent_Manager_Service* service = make(&deleter);
  ASSERT_NE(service, nullptr);
  ASSERT_NE(deleter, nullptr);

  test::Service_Args args(
      {"--tapesrvd", STAND_IN_TAPESRVD, "--config-file", config(), "--pidfile", dir_.file("pid")});
  // init starts the child and returns 0; fini then leaves no child before the deleter frees the
  // service.
  EXPECT_EQ(service->init(args.argc(), args.argv()), 0);
  EXPECT_TRUE(log_.wait_for_text("tapesrvd: up", WAIT_MS));
  EXPECT_EQ(service->fini(), 0);
  EXPECT_TRUE(no_children());
  deleter(service);
}

TEST_F(Manager_Test, LoadedByAServiceDirective) {
  test::Scoped_Env steps("STAND_IN_STEPS", "out:x@LM_NOTICE@loaded,listen:0");
  // The first argument is skipped, as a program name would be.
  const std::string directive = std::string("dynamic TAPE_AGENT_MANAGER Service_Object * ") +
                                TAPEAGENT_LIBRARY + ":_make_Tape_Agent_Manager_Service() \"svc --tapesrvd " +
                                STAND_IN_TAPESRVD + " --config-file " + config() + " --pidfile " +
                                dir_.file("pid") + "\"";
  // The directive loads the library, calls the factory and passes the quoted string as arguments;
  // removing the service stops the child.
  ASSERT_EQ(ACE_Service_Config::process_directive(directive.c_str()), 0);
  EXPECT_TRUE(log_.wait_for(
      [](const test::Logged& l) { return l.priority == LM_NOTICE && l.text == "tapesrvd: loaded\n"; },
      WAIT_MS));
  EXPECT_GT(manager()->pid(), 0);
  EXPECT_EQ(ACE_Service_Config::remove(ACE_TEXT("TAPE_AGENT_MANAGER")), 0);
  EXPECT_TRUE(no_children());
}

// A program that cannot be started makes init return -1 and logs errno 2; fini still succeeds.
TEST_F(Manager_Test, ProgramThatCannotStartFailsTheService) {
  Tape_Agent_Manager_Service service;
  std::string missing = dir_.file("missing");
  test::Service_Args args({"-n", missing, "-f", config(), "--pidfile", dir_.file("pid")});
  EXPECT_EQ(service.init(args.argc(), args.argv()), -1);
  EXPECT_EQ(log_.count("Failed to start '" + missing + "', errno=2"), 1u);
  EXPECT_EQ(service.fini(), 0);
}

TEST_F(Manager_Test, FiniAsksTheChildToEndBeforeKillingIt) {
  test::Scoped_Env steps("STAND_IN_STEPS", "note-term,out:armed,wait");
  ASSERT_TRUE(init_stand_in());
  ASSERT_TRUE(manager()->start(true));
  ASSERT_TRUE(log_.wait_for_text("tapesrvd: armed", WAIT_MS));
  manager()->fini();
  EXPECT_EQ(manager()->pid(), -1);
  EXPECT_TRUE(no_children());
  const std::vector<std::string> lines = runs();
  // The child's pid line, then "term" from its SIGTERM handler, shows fini asked with SIGTERM
  // before anything harsher.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "term");
  // An exit that was asked for is no error.
  for (const test::Logged& l : log_.lines()) {
    if (l.text.find("exited with code") != std::string::npos) {
      EXPECT_EQ(l.priority, LM_INFO) << l.text;
    }
  }
}

TEST_F(Manager_Test, RestartThatCouldNotStartIsTriedAgainOnTheTick) {
  // A copy that can be made unrunnable for a while, as during an upgrade.
  const std::string program = dir_.file("tapesrvd");
  // A private copy, so changing its mode touches only this test.
  ASSERT_EQ(test::run_command({"/bin/cp", STAND_IN_TAPESRVD, program}, WAIT_MS).status, 0);
  test::Scoped_Env steps("STAND_IN_STEPS", "wait");
  ASSERT_TRUE(test::init_manager({"--tapesrvd", program, "--config-file", config(), "--pidfile",
                                  dir_.file("tapesrvd.pid"), "-c", "3", "-i", "3600"}));
  ASSERT_TRUE(manager()->start(true));
  const pid_t first = manager()->pid();
  ASSERT_TRUE(wait_until([&] { return runs().size() == 1; }));

  // Mode 0600 makes the exec fail, so the restart after the kill fails, yet restarting stays on.
  ASSERT_EQ(::chmod(program.c_str(), 0600), 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(log_.wait_for_text("Failed to respawn", WAIT_MS));
  EXPECT_EQ(manager()->pid(), -1);
  EXPECT_TRUE(manager()->respawning());

  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  // Made runnable again, the program starts on the next tick.
  manager()->handle_timeout(ACE_Time_Value::zero, nullptr);
  EXPECT_GT(manager()->pid(), 0);
  EXPECT_TRUE(wait_until([&] { return runs().size() == 2; }));
}

TEST_F(Manager_Test, RestartThatCouldNotStartIsTriedAgainWithoutAnInterval) {
  // No interval, so no tick: the failed restart must be tried again on a
  // timer of its own, and still stop at the count limit.
  struct Case {
    const char* count;
    bool runnable_again;
    const char* says;
    size_t runs;
  } cases[] = {
      {"3", true, "is respawn, pid=", 2},
      {"1", false, "respawned over 1 times limit", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    test::Process_Log_Capture log;
    // Its own program and runs file per case, so one case cannot see another's runs.
    const std::string program = dir_.file(std::string("tapesrvd-") + c.count);
    ASSERT_EQ(test::run_command({"/bin/cp", STAND_IN_TAPESRVD, program}, WAIT_MS).status, 0);
    test::Scoped_Env steps("STAND_IN_STEPS", "wait");
    test::Scoped_Env runs_env("STAND_IN_RUNS", dir_.file(std::string("runs-") + c.count).c_str());
    ASSERT_TRUE(test::init_manager({"--tapesrvd", program, "--config-file", config(), "--pidfile",
                                    dir_.file("tapesrvd.pid"), "-c", c.count}));
    ASSERT_TRUE(manager()->start(true));
    const pid_t first = manager()->pid();
    const auto runs = [&] { return read_lines(dir_.file(std::string("runs-") + c.count)).size(); };
    ASSERT_TRUE(wait_until([&] { return runs() == 1; }));

    ASSERT_EQ(::chmod(program.c_str(), 0600), 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(log.wait_for_text("Failed to respawn", WAIT_MS));
    // With "3" the program is runnable again before the retry, giving a second run; with "1" it
    // stays unrunnable, and the retries stop at the limit with only the first run on file.
    if (c.runnable_again) {
      ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    EXPECT_TRUE(log.wait_for_text(c.says, WAIT_MS));
    EXPECT_TRUE(wait_until([&] { return runs() == c.runs; }));
    EXPECT_EQ(manager()->pid() > 0, c.runnable_again);
    manager()->fini();
    // A fresh instance for the next case.
    Tape_Agent_Manager::close_instance();
  }
}

// An exit while restarting was off is not restarted at once; turning restarting on with
// start(true) then restarts it, within the limit of one.
TEST_F(Manager_Test, ExitSeenBeforeRestartingWasOnIsRestarted) {
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:1");
  ASSERT_TRUE(init_stand_in({"-c", "1", "-i", "3600"}));
  ASSERT_TRUE(manager()->start(false));
  ASSERT_TRUE(log_.wait_for_text("exited with code 1\n", WAIT_MS));
  test::Scoped_Env now_waits("STAND_IN_STEPS", "wait");
  ASSERT_TRUE(manager()->start(true));
  EXPECT_TRUE(log_.wait_for_text("is respawn, pid=", WAIT_MS));
  EXPECT_TRUE(wait_until([&] { return runs().size() == 2; }));
}

// Blanks in the program, config and pidfile paths reach the child as whole arguments: the child
// finds its config and prints it, starting with "{".
TEST_F(Manager_Test, PathsWithABlankStayWhole) {
  const std::string root = dir_.file("product root");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  const std::string program = root + "/tape srvd";
  ASSERT_EQ(test::run_command({"/bin/cp", STAND_IN_TAPESRVD, program}, WAIT_MS).status, 0);
  test::Scoped_Env steps("STAND_IN_STEPS", "config,wait");
  ASSERT_TRUE(test::init_manager(
      {"--tapesrvd", program, "--config-file", root + "/tapesrvd.json", "--pidfile", root + "/tapesrvd.pid"}));
  ASSERT_TRUE(manager()->start(true));
  EXPECT_TRUE(log_.wait_for_text("tapesrvd: config {", WAIT_MS));
  EXPECT_EQ(::access((root + "/tapesrvd.json").c_str(), F_OK), 0);
  EXPECT_EQ(runs().size(), 1u);
}

// Service init waits until the child prints "listening on"; a child that exits first makes init
// return -1 and is already reaped.
TEST_F(Manager_Test, ServiceStartsOnlyWhenTheChildListens) {
  struct Case {
    const char* steps;
    int init;
    const char* says;
  } cases[] = {
      {"listen:0", 0, "tapesrvd: listening on"},
      {"err:bind: Address already in use,exit:1", -1, "ended before it listened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    test::Scoped_Env steps("STAND_IN_STEPS", c.steps);
    test::Process_Log_Capture log;
    Tape_Agent_Manager_Service service;
    test::Service_Args args({"-n", STAND_IN_TAPESRVD, "-f", config(), "--pidfile", dir_.file("pid")});
    EXPECT_EQ(service.init(args.argc(), args.argv()), c.init);
    EXPECT_TRUE(log.wait_for_text(c.says, WAIT_MS));
    if (c.init != 0) {
      EXPECT_TRUE(no_children());
    }
    EXPECT_EQ(service.fini(), 0);
    EXPECT_TRUE(no_children());
  }
}
