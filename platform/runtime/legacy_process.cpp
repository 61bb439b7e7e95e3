#include "platform/runtime/legacy_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

const size_t MAX_PIDFILE = 64;
const int KILL_WAIT_MS = 5000;
const std::chrono::milliseconds POLL_STEP(10);

std::string exe_of(const std::string& proc_dir) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink((proc_dir + "/exe").c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The state letter of /proc/<pid>/stat; '\0' when there is none.
char proc_state(pid_t pid) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '\0';
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return '\0';
  text[n] = '\0';
  // The name in parentheses may hold anything; the state follows the last ')'.
  const char* paren = std::strrchr(text, ')');
  return paren && paren[1] == ' ' ? paren[2] : '\0';
}

// A live process (not a zombie) running our executable.
bool runs_this_program(pid_t pid) {
  const std::string mine = exe_of("/proc/self");
  return !mine.empty() && exe_of("/proc/" + std::to_string(pid)) == mine;
}

bool has_ended(pid_t pid, int pidfd) {
  bool ended = false;
  if (pidfd >= 0) {
    // Readable once the whole process has ended, descriptors closed.
    struct pollfd p = {pidfd, POLLIN, 0};
    ended = poll(&p, 1, 0) == 1;
  } else if (kill(pid, 0) != 0 && errno == ESRCH) {
    ended = true;
  } else {
    // Only a zombie has closed its descriptors (its port, say): a process
    // on its way out has lost its executable before that.
    const char state = proc_state(pid);
    ended = state == 'Z' || state == 'X' || state == '\0';
  }
  // Reaped after the checks: an own child that ended between them and here
  // must not be left behind as a zombie.
  if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
  return ended;
}

bool wait_end(pid_t pid, int pidfd, int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!has_ended(pid, pidfd)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(POLL_STEP);
  }
  return true;
}

int send_signal(pid_t pid, int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#endif
  return kill(pid, sig);
}

}  // namespace

pid_t read_pid_file(const std::string& pidfile) {
  const int fd = open(pidfile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  const pid_t pid = read_pid_from(fd);
  const int saved = errno;
  close(fd);
  errno = saved;
  return pid;
}

pid_t read_pid_from(int fd) {
  char text[MAX_PIDFILE + 1];
  const ssize_t n = pread(fd, text, MAX_PIDFILE, 0);
  if (n < 0) return -1;
  text[n] = '\0';
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long pid = std::strtol(p, &end, 10);
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (errno != 0 || *end != '\0' || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

int kill_legacy_process(const std::string& pidfile, int term_wait_ms) {
  const pid_t pid = read_pid_file(pidfile);
  if (pid < 0) return -1;
  if (pid <= 1 || pid == getpid()) return 0;

  // The descriptor pins the process, so a signal never reaches a later
  // process that took the pid over.
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno == ESRCH) return 0;
#endif
  int result = 0;
  if (runs_this_program(pid) && !has_ended(pid, pidfd)) {
    if (send_signal(pid, pidfd, SIGTERM) != 0) {
      if (errno != ESRCH) result = -1;
    } else if (!wait_end(pid, pidfd, term_wait_ms)) {
      if (send_signal(pid, pidfd, SIGKILL) != 0 && errno != ESRCH) {
        result = -1;
      } else if (!wait_end(pid, pidfd, KILL_WAIT_MS)) {
        errno = ETIMEDOUT;
        result = -1;
      }
    }
  }
  const int saved = errno;
  if (pidfd >= 0) close(pidfd);
  errno = saved;
  return result;
}
