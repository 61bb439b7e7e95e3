// The tape server run as a program, in a private network namespace (so that
// it may take port 10000) with its product root in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace test {

extern const char* const TAPESRVD;
const int DAEMON_WAIT_MS = 10000;

class Daemon_Fixture : public ::testing::Test {
 protected:
  // `blank_names`: the product root and the pid file's folder are named
  // with blanks, which every path handed on must keep.
  explicit Daemon_Fixture(bool blank_names = false) : blank_names_(blank_names) {}

  // Skips without root; else enters the namespace and makes the product
  // root: the key folder and the sessions' service configuration.
  void SetUp() override;

  const std::string& root() const { return root_; }
  std::string key_folder() const;
  std::string pidfile() const { return run_ + "/tapesrvd.pid"; }
  // Writes `text` as a configuration file; its path.
  std::string write_config(const std::string& text, const std::string& name = "tapesrvd.json");
  // A valid configuration, with "bind-address" when `bind` is given.
  std::string good_config(const char* bind = nullptr);

  std::unique_ptr<Child> start(const std::string& config);
  // Runs the server to its end with its output and error merged.
  Run_Result run(const std::vector<std::string>& args, int timeout_ms = DAEMON_WAIT_MS);

 private:
  bool blank_names_;
  Temp_Dir dir_;
  std::unique_ptr<Scoped_Env> root_env_;
  std::string root_;
  std::string run_;
};

// Whether a socket listens on TCP port 10000 (any IPv4 address).
bool listening_on_10000();
// Waits for that (true) or for its absence (false) until the time-out.
bool wait_listening(bool listening, int timeout_ms);
// A connection to `addr` port 10000, or -1 with errno.
int connect_10000(const char* addr);
// Whether the server's first message arrives on `fd` in time.
bool reads_greeting(int fd, int timeout_ms);
// The pid in the pid file, or -1.
pid_t pid_in(const std::string& pidfile);

}  // namespace test
