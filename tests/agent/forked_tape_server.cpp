/*
 * Runs the real daemon loop as the tape server in a forked child and points every tape agent it
 * creates at a folder pool through a file-scope URL. The fixture's SetUp enters a private network
 * namespace, builds the product folder tree under a temporary root, creates the pool folder and
 * records its URL. This must all happen before start_daemon forks, so the child inherits that
 * state. start_daemon then waits for the loopback port to accept connections, and TearDown kills
 * and reaps the child.
 */
#include "forked_tape_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "ndmp/agent/ndma_comm_session.h"
#include "support/netns.h"

namespace test {

// Returns either a connected descriptor or -1; on a failed connect the socket is closed first, so
// nothing leaks.
int connect_tape_server() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(NDMA_DAEMON_PORT);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  close(fd);
  return -1;
}

namespace {

// Read by folder_pool_lookup in the forked daemon and its session children, which see the value
// the parent held at fork time.
std::string g_pool_url;

bool port_answers() {
  const int fd = connect_tape_server();
  if (fd >= 0) close(fd);
  return fd >= 0;
}


}  // namespace

// Creates each level in turn, e.g. rel "a/b" under "/r" makes "/r/a" and then "/r/a/b"; mkdir
// errors such as an existing folder are ignored.
void make_dirs(const std::string& root, const std::string& rel) {
  std::string path = root;
  size_t at = 0;
  while (at < rel.size()) {
    const size_t slash = rel.find('/', at);
    const size_t end = slash == std::string::npos ? rel.size() : slash;
    path += "/" + rel.substr(at, end - at);
    mkdir(path.c_str(), 0750);
    at = end + 1;
  }
}

void set_folder_pool(const std::string& folder) { g_pool_url = "file://" + folder; }

// Ignores every argument and always succeeds with the folder pool's URL.
bool folder_pool_lookup(const ndmp::Tape_Agent::Param&, const std::string&, const std::string&, Pool_Info& pool,
                        bool, uint32_t) {
  pool.url = g_pool_url;
  return true;
}

std::string make_tape_server_root(const std::string& root) {
  make_dirs(root, "etc/opt/brenvik/vellisk3/agent/ndmp");
  std::ofstream(root + NDMA_SERVICE_CONFIG) << "";
  make_dirs(root, "var/opt/brenvik/vellisk3/agent/tmp");
  return root + "/var/opt/brenvik/vellisk3/agent/tmp";
}

pid_t fork_tape_server(int timeout_ms, rlim_t file_limit) {
  const pid_t daemon = fork();
  if (daemon == 0) {
    // SIGCHLD is ignored so the kernel reaps session children; SIGXFSZ is ignored so a write past
    // the file limit fails with an error instead of killing the process.
    signal(SIGCHLD, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {file_limit, file_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    // Static because the session keeps a pointer to it through set_param.
    static ndmp::Tape_Agent::Param param;
    param.pool_lookup = folder_pool_lookup;
    ndm_session* sess = new ndm_session;
    sess->tape_acb.set_param(&param);
    sess->param.log_tag = "TAPESRV";
    // _exit skips the atexit handlers and test teardown that the child inherited from the parent.
    _exit(ndma_daemon_session(sess) == NDMA_ERR_CHILD_PROC_EXIT ? 0 : 1);
  }
  if (daemon < 0) return -1;
  // Polls every 10 ms; on timeout the child is killed and reaped so no daemon is left behind.
  const long long deadline = monotonic_ms() + timeout_ms;
  while (!port_answers()) {
    if (monotonic_ms() > deadline) {
      stop_tape_server(daemon);
      return -1;
    }
    poll(nullptr, 0, 10);
  }
  return daemon;
}

void stop_tape_server(pid_t daemon) {
  // A pid of zero or less (never started or failed fork) is a no-op, so TearDown is harmless when
  // start_daemon never ran.
  if (daemon <= 0) return;
  kill(daemon, SIGKILL);
  waitpid(daemon, nullptr, 0);
}

long long monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // E.g. 2 s and 500000000 ns give 2500 ms.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Forked_Tape_Server_Test::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(enter_private_netns(&why)) << why;
  tmp_ = make_tape_server_root(dir_.path());
  pool_ = dir_.file("pool");
  mkdir(pool_.c_str(), 0750);
  set_folder_pool(pool_);
}

void Forked_Tape_Server_Test::start_daemon(rlim_t file_limit) {
  daemon_ = fork_tape_server(10000, file_limit);
  ASSERT_GT(daemon_, 0) << "the tape server does not listen";
}

}  // namespace test
