/*
 * Starts programs or forked functions with their output on a pipe, reads that pipe until it closes
 * or a deadline passes, and then reaps the child, killing it with SIGKILL at the deadline. spawn
 * builds the arrays, forks and wires the child's streams; collect and reap serve run_command and
 * run_forked, while Child keeps its standard error pipe for later reads until stop. children_of
 * reads the parent field of each /proc stat file.
 */
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0, so a passed deadline means no time left rather than a negative poll time-out,
  // which poll takes as waiting forever.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// What a test ignores or blocks (SIGPIPE, say) would hide how the program
// itself treats it.
void default_signal_state() {
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction now;
    // Only ignored signals need resetting, since caught ones go back to their default at exec;
    // numbers that sigaction refuses are skipped.
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// This process's environment with `overrides` ("NAME=VALUE") put over it.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  // A name is the text before the first '='; e.g. PATH=/bin and HOME=/root with the override
  // HOME=/tmp give PATH=/bin, then HOME=/tmp, with overrides last.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    for (const std::string& o : overrides) overridden = overridden || name_of(o) == name_of(entry);
    if (!overridden) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  // The null ends the array for exec; the pointers point into `strings`, which must outlive them.
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, const std::vector<std::string>& env,
            bool own_group = false) {
  // Built before the fork: the child only execs.
  std::vector<char*> args = pointers(argv);
  const std::vector<std::string> environment = environment_with(env);
  std::vector<char*> envp = pointers(environment);
  pid_t pid = fork();
  if (pid == 0) {
    default_signal_state();
    if (own_group) setpgid(0, 0);
    // Standard input is always /dev/null, and so is any stream given as -1.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out_fd >= 0 ? out_fd : devnull, 1);
    dup2(err_fd >= 0 ? err_fd : devnull, 2);
    // The pipe's own descriptors are close-on-exec, so only the dup2 copies stay open in the
    // program; 127 is the exit status when exec fails.
    execvpe(args[0], args.data(), envp.data());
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
  // Stops at end of file (every writer closed), on a read error, on a poll failure or at the
  // deadline, keeping what was read before then.
  while (ms_left(deadline) > 0 && poll(&pfd, 1, ms_left(deadline)) > 0) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  // Closed before the wait, so a child still writing gets an error rather than blocking on a full
  // pipe.
  close(out_fd);
  bool finished = false;
  int status = reap(pid, deadline, &finished);
  result.finished = finished;
  // -1 both when the child was killed at the deadline and when it ended by a signal.
  result.status = finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

Run_Result run_command(const std::vector<std::string>& argv, int timeout_ms, bool merge_stderr,
                       const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Run_Result();
  // Without merge_stderr, the child's standard error goes to /dev/null.
  pid_t pid = spawn(argv, pipe_fds[1], merge_stderr ? pipe_fds[1] : -1, env);
  // The parent's write end must be closed, or end of file would never come and collect would wait
  // for the deadline.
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
    // _exit runs no atexit handlers or static destructors in the child; the exit status keeps only
    // rc's low 8 bits.
    _exit(rc);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return Run_Result();
  }
  return collect(pid, pipe_fds[0], Clock::now() + std::chrono::milliseconds(timeout_ms));
}

Child::Child(const std::vector<std::string>& argv, bool merge_stdout, const std::vector<std::string>& env,
             bool own_group) {
  int pipe_fds[2];
  // On failure pid_ stays -1, so started() is false.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  // Standard error always goes to the pipe; standard output joins it only with merge_stdout.
  pid_ = spawn(argv, merge_stdout ? pipe_fds[1] : -1, pipe_fds[1], env, own_group);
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
  // Searches all the text read so far, so a match split across reads, or read by an earlier call,
  // is still found.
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
  // Cleared whatever the outcome, so the destructor and later stop calls do nothing more.
  pid_ = -1;
  return finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* e = readdir(proc)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(e->d_name));
    if (candidate <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // The process name in parentheses may hold spaces or ')', so the last ')' ends it; the state
    // and then the parent's pid follow.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 > stat.size()) continue;
    std::istringstream fields(stat.substr(paren + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid) children.push_back(candidate);
  }
  closedir(proc);
  return children;
}

}  // namespace test
