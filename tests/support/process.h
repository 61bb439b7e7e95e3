// Child processes for tests: started without a shell, waited for with a
// time-out, always reaped. A program starts with every signal at its
// default action and none blocked, as from a shell, whatever the test
// process ignores or blocks.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test {

struct Run_Result {
  bool finished = false;  // false: killed after the time-out
  int status = -1;        // exit status when it exited normally, else -1
  std::string output;     // standard output (and error, when merged)
};

// Runs argv[0] with its arguments and collects its output. `env` entries
// ("NAME=VALUE") are put over this process's environment for the child.
Run_Result run_command(const std::vector<std::string>& argv, int timeout_ms,
                       bool merge_stderr = false, const std::vector<std::string>& env = {});

// Runs `body` in a forked child whose exit status is body's result (0-255),
// and sends what the child writes to `out_fd` (its end of a pipe) back as
// output. A child that outlives the time-out is killed (finished false).
Run_Result run_forked(const std::function<int(int out_fd)>& body, int timeout_ms);

// A child left running; its standard error (and output, when merged) is
// readable line by line. With `own_group` it leads a process group of its
// own, which a test may signal as a terminal signals its foreground group.
class Child {
 public:
  // `env` as for run_command.
  explicit Child(const std::vector<std::string>& argv, bool merge_stdout = false,
                 const std::vector<std::string>& env = {}, bool own_group = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads standard error until a line contains `text`; false on time-out or end.
  bool wait_for_stderr(const std::string& text, int timeout_ms);
  // What has been read from standard error so far.
  const std::string& stderr_text() const { return err_; }
  // Sends `sig` and waits for the exit; kills it when the time-out passes.
  int stop(int sig, int timeout_ms);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

// Live and zombie children of `pid`.
std::vector<pid_t> children_of(pid_t pid);

}  // namespace test
