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
#include "platform/process/process_manager.h"
#include "platform/process/simple_reactor.h"
#include "support/temp_dir.h"

namespace {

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

bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string read_all(ACE_HANDLE fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

pid_t spawn_stand_in(ACE_Process_Ex& process, Exit_Recorder* recorder, const test::Temp_Dir& dir) {
  ACE_Process_Options options;
  const std::string config = dir.file("config"), pidfile = dir.file("pid");
  const char* argv[] = {STAND_IN_TAPESRVD, config.c_str(), pidfile.c_str(), nullptr};
  if (options.command_line(argv) == -1) return -1;
  return Process_Manager::instance()->spawn(&process, options, recorder);
}

}  // namespace

TEST(Process_Manager, ExitSeenOnceAndKeptUntilCollected) {
  test::Temp_Dir dir;
  test::Scoped_Env steps("STAND_IN_STEPS", "exit:7");
  ACE_Process_Ex process(ACE_Process_Ex::REDIRECT_STDOUT_STDERR);
  Exit_Recorder recorder;
  const pid_t pid = spawn_stand_in(process, &recorder, dir);
  ASSERT_GT(pid, 0);
  ACE_HANDLE out = process.detach_stdout_handle();
  ASSERT_NE(out, ACE_INVALID_HANDLE);
  EXPECT_EQ(read_all(out), "");
  ::close(out);

  ASSERT_TRUE(wait_until([&] { return recorder.calls == 1; }));
  EXPECT_TRUE(WIFEXITED(recorder.status.load()));
  EXPECT_EQ(WEXITSTATUS(recorder.status.load()), 7);
  EXPECT_EQ(process.return_value(), 7);

  Process_Manager* manager = Process_Manager::instance();
  // Reaped, but still known: no signal goes out under its pid.
  EXPECT_EQ(manager->terminate(pid, SIGTERM), -1);
  ACE_exitcode status = 0;
  EXPECT_EQ(manager->wait(pid, ACE_Time_Value::zero, &status), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(manager->wait(pid, ACE_Time_Value::zero), -1);
  EXPECT_EQ(manager->remove(pid), -1);
  EXPECT_EQ(recorder.calls, 1);
}

TEST(Process_Manager, WaitTimesOutThenCollectsATerminatedChild) {
  test::Temp_Dir dir;
  test::Scoped_Env steps("STAND_IN_STEPS", "wait");
  ACE_Process_Ex process(ACE_Process_Ex::REDIRECT_STDOUT_STDERR);
  Exit_Recorder recorder;
  const pid_t pid = spawn_stand_in(process, &recorder, dir);
  ASSERT_GT(pid, 0);
  Process_Manager* manager = Process_Manager::instance();
  EXPECT_EQ(manager->wait(pid, ACE_Time_Value(0, 20000)), 0);
  EXPECT_EQ(manager->terminate(pid, SIGTERM), 0);
  ACE_exitcode status = 0;
  EXPECT_EQ(manager->wait(pid, ACE_Time_Value(10), &status), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_LE(recorder.calls, 1);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process_Manager, RemovedChildIsStillReaped) {
  test::Temp_Dir dir;
  test::Scoped_Env steps("STAND_IN_STEPS", "wait");
  ACE_Process_Ex process(ACE_Process_Ex::REDIRECT_STDOUT_STDERR);
  Exit_Recorder recorder;
  const pid_t pid = spawn_stand_in(process, &recorder, dir);
  ASSERT_GT(pid, 0);
  Process_Manager* manager = Process_Manager::instance();
  EXPECT_EQ(manager->remove(pid), 0);
  EXPECT_EQ(manager->terminate(pid), -1);  // forgotten: not ours to signal
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Reaped by the reactor, without a call to the forgotten handler.
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(wait_until([&] { return ::access(proc.c_str(), F_OK) != 0; }));
  EXPECT_EQ(recorder.calls, 0);
}

TEST(ACE_Process_Ex, OutputAndErrorShareOnePipe) {
  test::Temp_Dir dir;
  test::Scoped_Env steps("STAND_IN_STEPS", "out:one,err:two,out:three");
  ACE_Process_Ex process(ACE_Process_Ex::REDIRECT_STDOUT_STDERR);
  const pid_t pid = spawn_stand_in(process, nullptr, dir);
  ASSERT_GT(pid, 0);
  ACE_HANDLE out = process.detach_stdout_handle();
  EXPECT_EQ(process.detach_stdout_handle(), ACE_INVALID_HANDLE);
  EXPECT_EQ(read_all(out), "one\ntwo\nthree\n");
  ::close(out);
  EXPECT_EQ(Process_Manager::instance()->wait(pid, ACE_Time_Value(10)), pid);
}

TEST(ACE_Process_Ex, ProgramThatCannotRunIsAFailedSpawn) {
  test::Temp_Dir dir;
  ACE_Process_Ex process(ACE_Process_Ex::REDIRECT_STDOUT_STDERR);
  ACE_Process_Options options;
  const std::string missing = dir.file("no-such-program");
  const char* argv[] = {missing.c_str(), nullptr};
  ASSERT_EQ(options.command_line(argv), 0);
  errno = 0;
  EXPECT_EQ(Process_Manager::instance()->spawn(&process, options, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(process.detach_stdout_handle(), ACE_INVALID_HANDLE);
}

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
