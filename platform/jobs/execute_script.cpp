/*
 * Runs a shell command with its standard output and error on one pipe and its standard input from
 * /dev/null. It reads the pipe until end of file, cuts the bytes into lines for the callback, then
 * reaps the shell and judges its exit status.
 */
#include "platform/jobs/execute_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

void deliver(std::string& line, const std::function<void(const std::string&)>& callback) {
  if (callback) callback(line);
  line.clear();
}

}  // namespace

bool execute_script(const std::string& text, bool, const std::function<void(const std::string&)>& callback) {
  if (text.empty()) return true;
  int fds[2];
  // O_CLOEXEC keeps the pipe out of the shell except as the dup2 copies, which do not carry the
  // flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close, or read would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }

  std::string line;
  bool cut = false;  // the rest of an over-long line is dropped
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!cut) deliver(line, callback);
        cut = false;
        line.clear();
      } else if (!cut) {
        line += buf[i];
        // A 5000-byte line delivers its first 4096 bytes here; the other 904 are dropped up to the
        // next newline.
        if (line.size() >= MAX_SCRIPT_LINE) {
          deliver(line, callback);
          cut = true;
        }
      }
    }
  }
  if (!line.empty() && !cut) deliver(line, callback);
  close(fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A shell killed by a signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
