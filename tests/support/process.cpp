#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// What a test ignores or blocks (SIGPIPE, say) would hide how the program
// itself treats it.
void default_signal_state() {
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, bool own_group = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    default_signal_state();
    if (own_group) setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out_fd >= 0 ? out_fd : devnull, 1);
    dup2(err_fd >= 0 ? err_fd : devnull, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for `pid` until the deadline, then kills it; returns the wait status.
int reap(pid_t pid, Clock::time_point deadline, bool* finished) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (ms_left(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      *finished = false;
      return status;
    }
    usleep(5000);
  }
  *finished = true;
  return status;
}

// Collects the child's output from `out_fd` until it closes or the
// deadline passes, then reaps the child.
Run_Result collect(pid_t pid, int out_fd, Clock::time_point deadline) {
  Run_Result result;
  pollfd pfd{out_fd, POLLIN, 0};
  char buf[65536];
  while (ms_left(deadline) > 0 && poll(&pfd, 1, ms_left(deadline)) > 0) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(out_fd);
  bool finished = false;
  int status = reap(pid, deadline, &finished);
  result.finished = finished;
  result.status = finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

Run_Result run_command(const std::vector<std::string>& argv, int timeout_ms, bool merge_stderr) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Run_Result();
  pid_t pid = spawn(argv, pipe_fds[1], merge_stderr ? pipe_fds[1] : -1);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return Run_Result();
  }
  return collect(pid, pipe_fds[0], Clock::now() + std::chrono::milliseconds(timeout_ms));
}

Run_Result run_forked(const std::function<int(int out_fd)>& body, int timeout_ms) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Run_Result();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    int rc = body(pipe_fds[1]);
    _exit(rc);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return Run_Result();
  }
  return collect(pid, pipe_fds[0], Clock::now() + std::chrono::milliseconds(timeout_ms));
}

Child::Child(const std::vector<std::string>& argv, bool merge_stdout, bool own_group) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  pid_ = spawn(argv, merge_stdout ? pipe_fds[1] : -1, pipe_fds[1], own_group);
  // Also here, so that the group exists before the test can signal it.
  if (own_group && pid_ > 0) setpgid(pid_, pid_);
  close(pipe_fds[1]);
  err_fd_ = pipe_fds[0];
}

Child::~Child() {
  if (pid_ > 0) stop(SIGKILL, 5000);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Child::wait_for_stderr(const std::string& text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd pfd{err_fd_, POLLIN, 0};
  while (err_.find(text) == std::string::npos) {
    if (ms_left(deadline) == 0 || poll(&pfd, 1, ms_left(deadline)) <= 0) return false;
    char buf[4096];
    ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n <= 0) return false;
    err_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int Child::stop(int sig, int timeout_ms) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  bool finished = false;
  int status = reap(pid_, Clock::now() + std::chrono::milliseconds(timeout_ms), &finished);
  pid_ = -1;
  return finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
