// The process layer: children with exit handlers, waits and signals that
// never reach a reaped pid, and output through one pipe.
#include <ace/Process.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/process/ace_process_ex.h"
#include "platform/process/exit_status.h"
#include "platform/process/process_manager.h"
#include "platform/process/simple_reactor.h"
#include "support/temp_dir.h"

namespace {

// Counts handle_exit calls and keeps the raw wait status; both are atomic because the test thread
// polls them while the exit is handled on another thread.
class Exit_Recorder : public ACE_Event_Handler {
 public:
  int handle_exit(ACE_Process* process) override {
    status = process->exit_code();
    calls++;
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<int> status{-1};
};

// Polls every 5 ms; false only once the deadline has passed with `done` still false.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads until end of file, which comes only after every holder of the write end has closed it.
std::string read_all(ACE_HANDLE fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A stand-in child running `steps`, watched with an exit recorder.
class Process_Test : public testing::Test {
 protected:
  // The steps variable is set only around the spawn, so the child inherits it and the test's
  // environment is restored afterwards; -1 when the command line cannot be built.
  pid_t spawn(const char* steps, Exit_Recorder* recorder) {
    test::Scoped_Env env("STAND_IN_STEPS", steps);
    ACE_Process_Options options;
    const std::string config = dir_.file("config"), pidfile = dir_.file("pid");
    const char* argv[] = {STAND_IN_TAPESRVD, config.c_str(), pidfile.c_str(), nullptr};
    if (options.command_line(argv) == -1) return -1;
    return manager_->spawn(&process_, options, recorder);
  }

  test::Temp_Dir dir_;
  // The child's standard output and standard error go to one pipe, read through
  // detach_stdout_handle.
  ACE_Process_Ex process_{ACE_Process_Ex::REDIRECT_STDOUT_STDERR};
  Exit_Recorder recorder_;
  Process_Manager* manager_ = Process_Manager::instance();
};

}  // namespace

TEST_F(Process_Test, ExitSeenOnceAndKeptUntilCollected) {
  const pid_t pid = spawn("exit:7", &recorder_);
  ASSERT_GT(pid, 0);
  ACE_HANDLE out = process_.detach_stdout_handle();
  ASSERT_NE(out, ACE_INVALID_HANDLE);
  // "exit:7" writes nothing, so the read returns empty at end of file once the child has gone.
  EXPECT_EQ(read_all(out), "");
  ::close(out);

  ASSERT_TRUE(wait_until([&] { return recorder_.calls == 1; }));
  EXPECT_TRUE(WIFEXITED(recorder_.status.load()));
  EXPECT_EQ(WEXITSTATUS(recorder_.status.load()), 7);
  // return_value gives the exit code itself, whereas the recorder holds the raw status that needs
  // WEXITSTATUS.
  EXPECT_EQ(process_.return_value(), 7);

  // Reaped, but still known: no signal goes out under its pid.
  EXPECT_EQ(manager_->terminate(pid, SIGTERM), -1);
  ACE_exitcode status = 0;
  // A zero time-out is enough because the status is already kept; once collected, a second wait
  // and a remove both give -1.
  EXPECT_EQ(manager_->wait(pid, ACE_Time_Value::zero, &status), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(manager_->wait(pid, ACE_Time_Value::zero), -1);
  EXPECT_EQ(manager_->remove(pid), -1);
  EXPECT_EQ(recorder_.calls, 1);
}

TEST_F(Process_Test, WaitTimesOutThenCollectsATerminatedChild) {
  const pid_t pid = spawn("wait", &recorder_);
  ASSERT_GT(pid, 0);
  // A 20 ms wait on a running child times out with 0.
  EXPECT_EQ(manager_->wait(pid, ACE_Time_Value(0, 20000)), 0);
  EXPECT_EQ(manager_->terminate(pid, SIGTERM), 0);
  ACE_exitcode status = 0;
  EXPECT_EQ(manager_->wait(pid, ACE_Time_Value(10), &status), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The wait may collect the child before the handler runs, so the handler runs at most once.
  EXPECT_LE(recorder_.calls, 1);
  errno = 0;
  // No zombie is left: waitpid with WNOHANG reports ECHILD.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Process_Test, RemovedChildIsStillReaped) {
  const pid_t pid = spawn("wait", &recorder_);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(manager_->remove(pid), 0);
  EXPECT_EQ(manager_->terminate(pid), -1);  // forgotten: not ours to signal
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Reaped by the reactor, without a call to the forgotten handler.
  const std::string proc = "/proc/" + std::to_string(pid);
  // /proc/<pid> disappears only when the zombie is reaped, so its absence shows the reaping.
  EXPECT_TRUE(wait_until([&] { return ::access(proc.c_str(), F_OK) != 0; }));
  EXPECT_EQ(recorder_.calls, 0);
}

TEST_F(Process_Test, OutputAndErrorShareOnePipe) {
  const pid_t pid = spawn("out:one,err:two,out:three", nullptr);
  ASSERT_GT(pid, 0);
  ACE_HANDLE out = process_.detach_stdout_handle();
  // The handle is given out once; a second detach gets ACE_INVALID_HANDLE.
  EXPECT_EQ(process_.detach_stdout_handle(), ACE_INVALID_HANDLE);
  // The order is kept because both streams write to the same pipe.
  EXPECT_EQ(read_all(out), "one\ntwo\nthree\n");
  ::close(out);
  EXPECT_EQ(manager_->wait(pid, ACE_Time_Value(10)), pid);
}

TEST_F(Process_Test, ProgramThatCannotRunIsAFailedSpawn) {
  ACE_Process_Options options;
  const std::string missing = dir_.file("no-such-program");
  const char* argv[] = {missing.c_str(), nullptr};
  ASSERT_EQ(options.command_line(argv), 0);
  errno = 0;
  // A missing program is reported by spawn itself, with errno ENOENT, and leaves no output handle.
  EXPECT_EQ(manager_->spawn(&process_, options, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(process_.detach_stdout_handle(), ACE_INVALID_HANDLE);
}

// Exit codes sit in bits 8..15 and signals in the low 7 bits, with 0x80 for a core dump: SIGSEGV |
// 0x80 is 139; -1 fits neither form.
TEST(Exit_Status, ReadsAsCodeOrSignal) {
  const struct {
    ACE_exitcode status;
    const char* text;
  } cases[] = {
      {0, "exited with code 0"},
      {2 << 8, "exited with code 2"},
      {255 << 8, "exited with code 255"},
      {SIGKILL, "killed by signal 9"},
      {SIGSEGV | 0x80, "killed by signal 11 (core dumped)"},
      {-1, "ended with an unknown status"},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text) << c.status;
}

// Each upcall sleeps 50 ms, so done == 2 after drain shows drain blocked until both queued
// notifications were handled.
TEST(Simple_Reactor, DrainWaitsForQueuedUpcalls) {
  struct Slow : ACE_Event_Handler {
    std::atomic<int> done{0};
    int handle_exception(ACE_HANDLE) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done++;
      return 0;
    }
  } slow;
  Simple_Reactor* reactor = Simple_Reactor::instance();
  ASSERT_FALSE(reactor->in_reactor_thread());
  ASSERT_EQ(reactor->notify(&slow, ACE_Event_Handler::EXCEPT_MASK), 0);
  ASSERT_EQ(reactor->notify(&slow, ACE_Event_Handler::EXCEPT_MASK), 0);
  EXPECT_TRUE(reactor->drain());
  EXPECT_EQ(slow.done, 2);
}
