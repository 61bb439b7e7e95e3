#include "ndmp/cmd/server_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/row_name.h"

namespace {

using test::operator<<;

const auto STEP = std::chrono::milliseconds(2);
const int WAIT_STEPS = 2500;  // 5 seconds of steps

bool proc_exists(pid_t pid) {
  struct stat st;
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

// Forks `count` children that end at once; returns when all have ended
// (unreaped).
std::vector<pid_t> ended_children(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; i++) {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    if (pid > 0) pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
  return pids;
}

struct Handler_Case {
  const char* name;
  int sig;
  bool reaps;
};

const Handler_Case handler_cases[] = {
    {"sigchld_reaps_all", SIGCHLD, true},
    {"other_signal_reaps_none", SIGUSR1, false},
};

class Sig_Chld : public ::testing::TestWithParam<Handler_Case> {};

TEST_P(Sig_Chld, ReapsAndKeepsErrno) {
  const Handler_Case& c = GetParam();
  const std::vector<pid_t> pids = ended_children(3);
  ASSERT_EQ(pids.size(), 3u);
  errno = EDOM;
  sig_chld(c.sig);
  EXPECT_EQ(errno, EDOM);
  for (pid_t pid : pids) {
    const pid_t got = waitpid(pid, nullptr, WNOHANG);
    if (c.reaps) {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(errno, ECHILD);
    } else {
      EXPECT_EQ(got, pid);
    }
  }
  // With nothing left, waitpid fails inside the handler: errno still kept.
  errno = ERANGE;
  sig_chld(SIGCHLD);
  EXPECT_EQ(errno, ERANGE);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sig_Chld, ::testing::ValuesIn(handler_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A child ending while the listening process blocks in a call: the handler
// reaps it and the call goes on instead of failing with EINTR.
TEST(SigChldHandler, ReapsWithoutInterruptingCalls) {
  struct Default_Again {
    ~Default_Again() { signal(SIGCHLD, SIG_DFL); }
  } default_again;
  ASSERT_EQ(install_sig_chld(), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The grandchild outlives the child and writes once the child is gone,
    // reaped by the handler (or after the time-out).
    const pid_t first = getpid();
    if (fork() == 0) {
      for (int i = 0; i < WAIT_STEPS && proc_exists(first); i++) std::this_thread::sleep_for(STEP);
      const char byte = 'x';
      _exit(write(fds[1], &byte, 1) == 1 ? 0 : 1);
    }
    // End only once the parent sleeps in its read.
    for (int i = 0; i < WAIT_STEPS && proc_state(parent) != 'S'; i++)
      std::this_thread::sleep_for(STEP);
    _exit(0);
  }
  close(fds[1]);
  char byte = 0;
  const ssize_t n = read(fds[0], &byte, 1);
  const int err = errno;
  close(fds[0]);
  EXPECT_EQ(n, 1) << "read: " << strerror(err);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// SIGTERM and SIGINT leave the listening process to its daemon loop, which
// stops its sessions before it ends, and tell it which of them asked. A
// child forked afterwards is ended by SIGTERM as by default and lives
// through SIGINT, which a terminal sends to the sessions too.
struct Stop_Signal_Case {
  const char* name;
  int sig;
  const char* sig_name;
};

void PrintTo(const Stop_Signal_Case& c, std::ostream* os) { *os << c.name; }

const Stop_Signal_Case stop_signal_cases[] = {
    {"term", SIGTERM, "SIGTERM"},
    {"interrupt", SIGINT, "SIGINT"},
};

class Stop_Signals : public ::testing::TestWithParam<Stop_Signal_Case> {};

TEST_P(Stop_Signals, LeftToTheDaemonLoopAndChildrenEndOnlyByTerm) {
  const Stop_Signal_Case& c = GetParam();
  const test::Run_Result result = test::run_forked(
      [&](int out) {
        if (install_stop_signals() != 0) return 10;
        int ready[2];
        if (pipe(ready) != 0) return 11;
        const pid_t child = fork();
        if (child == 0) {
          const char byte = 'r';
          if (write(ready[1], &byte, 1) != 1) _exit(12);
          pause();
          _exit(13);
        }
        char byte = 0;
        if (child < 0 || read(ready[0], &byte, 1) != 1) return 14;
        // SIGINT first: were it not ignored, the child would die of it.
        kill(child, SIGINT);
        kill(child, SIGTERM);
        int status = 0;
        if (waitpid(child, &status, 0) != child) return 15;
        if (!WIFSIGNALED(status)) return 16;
        if (stop_signal() != 0) return 17;
        raise(c.sig);
        dprintf(out, "%d %s %d", WTERMSIG(status), stop_signal_name(), stop_signal());
        return 0;
      },
      5000);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::to_string(SIGTERM) + " " + c.sig_name + " " + std::to_string(c.sig));
}

INSTANTIATE_TEST_SUITE_P(Cases, Stop_Signals, ::testing::ValuesIn(stop_signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
