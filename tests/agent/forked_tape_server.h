// The tape server as the daemon runs it, forked from the test: the daemon
// loop on port 10000 (the test is in a private network namespace) whose
// session children find their pool in a folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>

#include "ndmp/agent/tape_agent.h"
#include "support/temp_dir.h"

namespace test {

// The pool every tape agent of this process (and of its forked children)
// is given; set before the fork.
// Makes each folder of `rel` (a relative path) under `root`.
void make_dirs(const std::string& root, const std::string& rel);
void set_folder_pool(const std::string& folder);
bool folder_pool_lookup(const ndmp::Tape_Agent::Param& param, const std::string& pool_id,
                        const std::string& device_id, Pool_Info& pool, bool read_only, uint32_t retry_seconds);

// The product's folders under `root` that a session child needs: its
// service configuration (empty) and the temporary folder, which it returns.
std::string make_tape_server_root(const std::string& root);

// Forks the daemon loop and waits up to `timeout_ms` for port 10000 to
// answer; the daemon's pid, or -1. `file_limit` bounds every file its
// sessions write, so that storage fails as on a full disk.
pid_t fork_tape_server(int timeout_ms, rlim_t file_limit = RLIM_INFINITY);
// Kills and reaps it.
void stop_tape_server(pid_t daemon);
// A connection to the tape server on 127.0.0.1:10000, or -1.
int connect_tape_server();

long long monotonic_ms();

// A test against the forked tape server: skipped without root (for the
// private network namespace), with the product's folders and a folder pool
// under a fresh root; the daemon starts when the test asks.
class Forked_Tape_Server_Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { stop_tape_server(daemon_); }
  void start_daemon(rlim_t file_limit = RLIM_INFINITY);

  Temp_Dir dir_;
  Scoped_Env root_env_{"VELLISK3_ROOT", dir_.path().c_str()};
  Scoped_Env component_env_{"COMPONENT", "agent"};
  std::string tmp_;   // the product's temporary folder
  std::string pool_;  // the pool's folder
  pid_t daemon_ = -1;
};

}  // namespace test
