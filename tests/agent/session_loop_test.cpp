// The session loops: the daemon on port 10000 inside a private network
// namespace (a child per connection, transient accept errors, a backlog
// for several jobs), the child's service configuration, the session's log
// filter, and the control agent's results that do not need a tape server.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "raw_dma.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndmos_linux.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace raw_dma;

const int GENEROUS_MS = 10000;

// The product's folders under a fresh root, with an empty service
// configuration where a child looks for it.
struct Product_Root {
  test::Temp_Dir dir;
  test::Scoped_Env root{"VELLISK3_ROOT", dir.path().c_str()};
  test::Scoped_Env component{"COMPONENT", "agent"};

  std::string config_path() const { return dir.path() + NDMA_SERVICE_CONFIG; }
  void write_config() {
    std::string path = dir.path();
    for (const char* part : {"/etc", "/opt", "/brenvik", "/vellisk3", "/agent", "/ndmp"}) {
      path += part;
      mkdir(path.c_str(), 0750);
    }
    std::ofstream(config_path()) << "";
  }
};

struct Child_Process {
  pid_t pid;
  char state;  // "R", "S", "Z"...
};

std::vector<Child_Process> children(pid_t parent) {
  std::vector<Child_Process> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back({static_cast<pid_t>(atoi(e->d_name)), state});
  }
  closedir(d);
  return out;
}

// Children of `parent` by state letter.
std::vector<char> children_of(pid_t parent) {
  std::vector<char> out;
  for (const Child_Process& c : children(parent)) out.push_back(c.state);
  return out;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The daemon loop in a child of the test; the child's own children are
// reaped by the system as the program's handler would.
pid_t start_daemon(const char* bind_addr = nullptr, int max_children = NDMA_DAEMON_MAX_CHILDREN,
                   int login_limit_s = NDMA_LOGIN_LIMIT_S, int idle_limit_s = NDMA_IDLE_LIMIT_S) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGCHLD, SIG_IGN);
    ndma_daemon_max_children = max_children;
    ndma_login_limit_s = login_limit_s;
    ndma_idle_limit_s = idle_limit_s;
    ndm_session* sess = new ndm_session;
    sess->param.log_tag = "DAEMON";
    sess->param.bind_addr = bind_addr;
    int rc = ndma_daemon_session(sess);
    _exit(rc == NDMA_ERR_CHILD_PROC_EXIT ? 0 : 100 + rc);
  }
  return pid;
}

int stop_daemon(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A connect to 127.0.0.1:10000 that is not waited for.
int connect_nonblocking() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(NDMA_DAEMON_PORT);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return fd;
}

bool connected(int fd, int timeout_ms) {
  pollfd p = {fd, POLLOUT, 0};
  int err = -1;
  socklen_t len = sizeof err;
  return poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Whether the other end closes `fd` within `timeout_ms`, whatever comes
// before.
bool ends_within(int fd, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
  }
  return false;
}

// A connection made as soon as the daemon listens (non-blocking), or -1.
int connect_when_listening() {
  int fd = -1;
  bool ok = wait_until(
      [&] {
        fd = connect_nonblocking();
        if (connected(fd, 100)) return true;
        close(fd);
        return false;
      },
      GENEROUS_MS);
  return ok ? fd : -1;
}

// A connection to the daemon that it greeted as served, or -1.
int greeted_connection() {
  int fd = connect_when_listening();
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string hello = read_record(fd, GENEROUS_MS);
  if (hello.size() < 28 || word_at(hello, 6) != NDMP0_CONNECTED) {
    close(fd);
    return -1;
  }
  return fd;
}

class Daemon_Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    std::string why;
    ASSERT_TRUE(test::enter_private_netns(&why)) << why;
    root_.write_config();
  }
  Product_Root root_;
};

TEST_F(Daemon_Loop, TwoClientsAreServedByTwoChildrenAndLeaveNoZombies) {
  pid_t daemon = start_daemon();
  ASSERT_GT(daemon, 0);
  ndmconn* clients[2] = {nullptr, nullptr};
  for (auto& c : clients) {
    c = ndmconn_initialize(nullptr, "#C");
    c->connect_limit_ms = GENEROUS_MS;
    c->reply_limit_ms = GENEROUS_MS;
    bool ok = wait_until([&] { return ndmconn_connect_host_port(c, "127.0.0.1", NDMA_DAEMON_PORT, 0) == 0; },
                         GENEROUS_MS);
    EXPECT_TRUE(ok) << ndmconn_get_err_msg(c);
    EXPECT_EQ(c->protocol_version, 4);
  }
  // Both connections open at once: one child each.
  EXPECT_TRUE(wait_until([&] { return children_of(daemon).size() == 2; }, GENEROUS_MS))
      << children_of(daemon).size();
  for (auto& c : clients) ndmconn_destruct(c);
  EXPECT_TRUE(wait_until([&] { return children_of(daemon).empty(); }, GENEROUS_MS))
      << "children left: " << std::string(children_of(daemon).begin(), children_of(daemon).end());
  // The daemon is still there for the next job.
  EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), 0);
  stop_daemon(daemon);
}

TEST_F(Daemon_Loop, SeveralJobsConnectingAtOnceAreAllQueued) {
  pid_t daemon = start_daemon();
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(wait_until(
      [] {
        int fd = connect_nonblocking();
        bool ok = connected(fd, 100);
        close(fd);
        return ok;
      },
      GENEROUS_MS));
  // With the daemon stopped, only its backlog takes connections: as many
  // as jobs started together, more than one daemon's sessions.
  kill(daemon, SIGSTOP);
  std::vector<int> fds;
  for (int i = 0; i < 2 * NDMA_DAEMON_MAX_CHILDREN; i++) fds.push_back(connect_nonblocking());
  // Queued connections complete at once; one the queue has no room for
  // waits for a retransmission a second later.
  int ok = 0;
  for (int fd : fds) ok += connected(fd, 500);
  EXPECT_EQ(ok, 2 * NDMA_DAEMON_MAX_CHILDREN);
  for (int fd : fds) close(fd);
  kill(daemon, SIGCONT);
  stop_daemon(daemon);
}

// The reason of the greeting on `fd` (NDMP0_CONNECTED, NDMP0_REFUSED...),
// or -1 when none came by `deadline`.
int greeting_reason(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const std::string hello = read_record(fd, std::max<int>(1, static_cast<int>(left.count())));
  if (hello.size() < 28 || word_at(hello, 3) != 0x502 /* NOTIFY_CONNECTED */) return -1;
  return static_cast<int>(word_at(hello, 6));
}

// A stranger opening many connections at once gets no more children than
// the limit; every other connection is refused at once and closed, none
// left without an answer. Once the sessions end, the next peer is served.
TEST_F(Daemon_Loop, PeersBeyondTheSessionLimitAreRefusedAtOnce) {
  const int limit = 4;
  const int peers = 100;
  pid_t daemon = start_daemon(nullptr, limit);
  ASSERT_GT(daemon, 0);
  int first = connect_when_listening();
  ASSERT_GE(first, 0);
  std::vector<int> fds{first};
  for (int i = 1; i < peers; i++) fds.push_back(connect_nonblocking());
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GENEROUS_MS);
  std::vector<int> served;
  int refused = 0, unanswered = 0;
  size_t most_children = 0;
  for (int fd : fds) {
    most_children = std::max(most_children, children_of(daemon).size());
    const int reason = greeting_reason(fd, deadline);
    if (reason == NDMP0_CONNECTED) {
      served.push_back(fd);
      continue;
    }
    if (reason == NDMP0_REFUSED && ends_within(fd, 1000))
      refused++;
    else
      unanswered++;
    close(fd);
  }
  most_children = std::max(most_children, children_of(daemon).size());
  EXPECT_EQ(served.size(), static_cast<size_t>(limit));
  EXPECT_EQ(refused, peers - limit);
  EXPECT_EQ(unanswered, 0);
  EXPECT_LE(most_children, static_cast<size_t>(limit));

  for (int fd : served) close(fd);
  int next = -1;
  EXPECT_TRUE(wait_until([&] { return (next = greeted_connection()) >= 0; }, GENEROUS_MS))
      << "no peer was served once the sessions ended";
  if (next >= 0) close(next);
  EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), 0);
  stop_daemon(daemon);
}

// A stranger that connects and never logs in loses its session, and with
// it the process it held.
TEST_F(Daemon_Loop, PeerThatNeverLogsInIsClosed) {
  pid_t daemon = start_daemon(nullptr, NDMA_DAEMON_MAX_CHILDREN, 1);
  ASSERT_GT(daemon, 0);
  int fd = connect_when_listening();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(wait_until([&] { return children_of(daemon).size() == 1; }, GENEROUS_MS));
  // Read the greeting, then wait for the end of the stream.
  EXPECT_TRUE(ends_within(fd, GENEROUS_MS)) << "the silent peer kept its session";
  close(fd);
  EXPECT_TRUE(wait_until([&] { return children_of(daemon).empty(); }, GENEROUS_MS));
  stop_daemon(daemon);
}

struct Undecodable_Case {
  const char* name;
  bool logged_in;  // else the request comes first, before CONNECT_OPEN
  uint32_t message;
  std::string body;
};

const Undecodable_Case undecodable_cases[] = {
    // The device name announces 20 bytes; 4 come.
    {"truncated_tape_open", true, 0x300, words({20}) + "tape"},
    {"empty_mover_set_record_size", true, 0xa08, ""},
    {"mover_listen_without_address_type", true, 0xa01, words({0})},
    {"mover_set_window_without_length", true, 0xa05, words({0, 0})},
    // A version 2 body (address TCP 127.0.0.1:10001, "dump", no pairs) read
    // with the version 4 layout: the address becomes a list of 0x7f000001.
    {"version_2_data_start_backup", false, 0x401, words({1, 0x7f000001, 10001}) + xdr_text("dump") + words({0})},
};

class Undecodable : public Daemon_Loop, public ::testing::WithParamInterface<Undecodable_Case> {};

// The peer is told at once that its request did not decode, and the
// session goes on to serve its next request.
TEST_P(Undecodable, IsAnsweredAndTheSessionGoesOn) {
  const Undecodable_Case& c = GetParam();
  pid_t daemon = start_daemon();
  ASSERT_GT(daemon, 0);
  int fd = greeted_connection();
  ASSERT_GE(fd, 0);
  if (c.logged_in) {
    ASSERT_EQ(log_in(fd, 1, GENEROUS_MS), 0);
  }

  ASSERT_TRUE(send_all(fd, request_record(c.message, 77, c.body)));
  std::string reply = read_record(fd, 5000);
  ASSERT_EQ(reply.size(), 24u) << "no header-only answer";
  EXPECT_EQ(word_at(reply, 2), 1u);  // a reply
  EXPECT_EQ(word_at(reply, 3), c.message);
  EXPECT_EQ(word_at(reply, 4), 77u);
  EXPECT_EQ(word_at(reply, 5), static_cast<uint32_t>(NDMP4_XDR_DECODE_ERR));

  ASSERT_TRUE(send_all(fd, request_record(0x100 /* CONFIG_GET_HOST_INFO */, 78, "")));
  reply = read_record(fd, GENEROUS_MS);
  ASSERT_GE(reply.size(), 24u);
  EXPECT_EQ(word_at(reply, 4), 78u);
  EXPECT_EQ(word_at(reply, 5), 0u);
  close(fd);
  stop_daemon(daemon);
}

INSTANTIATE_TEST_SUITE_P(Cases, Undecodable, ::testing::ValuesIn(undecodable_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Logged-in peers that fall silent hold every place of the daemon only up
// to the idle limit: then their sessions end and the next DMA is served.
TEST_F(Daemon_Loop, IdleLoggedInPeersMakeRoomForTheNext) {
  pid_t daemon = start_daemon(nullptr, NDMA_DAEMON_MAX_CHILDREN, NDMA_LOGIN_LIMIT_S, 1);
  ASSERT_GT(daemon, 0);
  std::vector<int> idle;
  for (int i = 0; i < NDMA_DAEMON_MAX_CHILDREN; i++) {
    int fd = greeted_connection();
    ASSERT_GE(fd, 0) << "peer " << i;
    idle.push_back(fd);
    ASSERT_EQ(log_in(fd, 1, GENEROUS_MS), 0) << "peer " << i;
  }
  // Refused while the idle sessions hold every place, served once they end.
  int next = -1;
  EXPECT_TRUE(wait_until([&] { return (next = greeted_connection()) >= 0; }, GENEROUS_MS))
      << "the next DMA was never served";
  for (int fd : idle) {
    EXPECT_TRUE(ends_within(fd, GENEROUS_MS)) << "an idle session kept its place";
    close(fd);
  }
  if (next >= 0) close(next);
  stop_daemon(daemon);
}

// A stop asked for ends the sessions too: SIGTERM first, and SIGKILL for a
// session that does not end by it. The loop then returns.
TEST_F(Daemon_Loop, AStopLeavesNoSessionBehind) {
  pid_t daemon = fork();
  if (daemon == 0) {
    signal(SIGCHLD, SIG_IGN);
    // The sessions inherit the handler: SIGTERM does not end them.
    struct sigaction stop = {};
    stop.sa_handler = [](int) { ndma_daemon_request_stop(); };
    sigaction(SIGTERM, &stop, nullptr);
    ndm_session* sess = new ndm_session;
    int rc = ndma_daemon_session(sess);
    _exit(rc == NDMA_ERR_OK ? 0 : rc == NDMA_ERR_CHILD_PROC_EXIT ? 99 : 100 + rc);
  }
  ASSERT_GT(daemon, 0);
  std::vector<int> peers;
  for (int i = 0; i < 2; i++) {
    peers.push_back(greeted_connection());
    ASSERT_GE(peers.back(), 0);
  }
  std::vector<Child_Process> sessions;
  ASSERT_TRUE(wait_until(
      [&] {
        sessions = children(daemon);
        return sessions.size() == 2;
      },
      GENEROUS_MS));

  kill(daemon, SIGTERM);
  int status = -1;
  bool ended = wait_until([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }, GENEROUS_MS);
  if (!ended) stop_daemon(daemon);
  ASSERT_TRUE(ended) << "the daemon did not stop";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const Child_Process& session : sessions) {
    const bool gone = kill(session.pid, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "session " << session.pid << " outlived the daemon";
    if (!gone) kill(session.pid, SIGKILL);
  }
  for (int fd : peers) {
    EXPECT_TRUE(ends_within(fd, GENEROUS_MS));
    close(fd);
  }
}

// What a job's connect meets at the tape server's port.
struct Busy_Server_Case {
  const char* name;
  enum Server {
    FULL_THEN_FREE,  // a daemon at its limit of one session, freed after a second
    FULL,            // a daemon at its limit for good
    SILENT,          // a listener that never accepts: no greeting comes
    CLOSES,          // a listener that closes each connection at once
    NOTHING,         // no listener
  } server;
  int retry_s;  // the job's retry time
  int cancel_after_ms;  // 0: the job is not canceled
  bool connects;
  bool retried;
  int most_ms;  // how long the connect may take
};

void PrintTo(const Busy_Server_Case& c, std::ostream* os) { *os << c.name; }

const Busy_Server_Case busy_server_cases[] = {
    {"place_frees_within_the_retry_time", Busy_Server_Case::FULL_THEN_FREE, 10, 0, true, true, 8000},
    {"stays_full_past_the_retry_time", Busy_Server_Case::FULL, 1, 0, false, true, 3000},
    {"no_greeting_within_its_limit", Busy_Server_Case::SILENT, 1, 0, false, true, 3000},
    {"closed_before_the_greeting", Busy_Server_Case::CLOSES, 1, 0, false, true, 3000},
    // A tape server being restarted: tried again, within the retry time.
    {"nothing_listens_for_the_retry_time", Busy_Server_Case::NOTHING, 1, 0, false, true, 3000},
    {"canceled_while_it_waits", Busy_Server_Case::FULL, 60, 700, false, true, 2000},
};

class Busy_Tape_Server : public Daemon_Loop, public ::testing::WithParamInterface<Busy_Server_Case> {
 protected:
  void TearDown() override { ndmca_greeting_limit_ms = NDMCA_GREETING_LIMIT_MS; }
};

// A listening socket on 127.0.0.1:10000, or -1.
int listen_on_daemon_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(NDMA_DAEMON_PORT);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A job whose tape server is busy tries again within its retry time, and
// only then gives up, or at once when it is canceled; so does one whose
// connect is refused (a tape server being restarted).
TEST_P(Busy_Tape_Server, IsTriedAgainWithinTheRetryTime) {
  const Busy_Server_Case& c = GetParam();
  ndmca_greeting_limit_ms = 300;
  pid_t daemon = -1;
  int listener = -1;
  std::thread server;
  std::atomic<bool> done{false};
  switch (c.server) {
    case Busy_Server_Case::FULL_THEN_FREE:
    case Busy_Server_Case::FULL: {
      daemon = start_daemon(nullptr, 1);
      ASSERT_GT(daemon, 0);
      const int holder = greeted_connection();
      ASSERT_GE(holder, 0);
      if (c.server == Busy_Server_Case::FULL_THEN_FREE) {
        server = std::thread([holder] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          close(holder);
        });
      } else {
        server = std::thread([holder, &done] {
          while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          close(holder);
        });
      }
      break;
    }
    case Busy_Server_Case::SILENT:
      listener = listen_on_daemon_port();
      ASSERT_GE(listener, 0);
      break;
    case Busy_Server_Case::CLOSES:
      listener = listen_on_daemon_port();
      ASSERT_GE(listener, 0);
      server = std::thread([listener, &done] {
        while (!done) {
          pollfd p = {listener, POLLIN, 0};
          if (poll(&p, 1, 10) == 1) close(accept(listener, nullptr, nullptr));
        }
      });
      break;
    case Busy_Server_Case::NOTHING:
      break;
  }

  agent_test::Session_Log log;
  auto sess = agent_test::new_session(&log);
  ndmagent& tape = sess->control_acb.job.tape_agent;
  tape.conn_type = NDMCONN_TYPE_REMOTE;
  snprintf(tape.host, sizeof tape.host, "127.0.0.1");
  tape.port = NDMA_DAEMON_PORT;
  tape.auth_type = 't';
  snprintf(tape.account, sizeof tape.account, "%s", NDMOS_ACCOUNT_WORD);
  snprintf(tape.password, sizeof tape.password, "%s", NDMOS_ACCOUNT_WORD);
  sess->control_acb.job.tape_busy_retry_s = c.retry_s;

  std::thread cancel;
  if (c.cancel_after_ms > 0) {
    ndm_session* running = sess.get();
    cancel = std::thread([running, &c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.cancel_after_ms));
      ndmca_request_abort(running);
    });
  }
  const auto begin = std::chrono::steady_clock::now();
  const int rc = ndmca_connect_tape_agent(sess.get());
  if (cancel.joinable()) cancel.join();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  done = true;
  if (server.joinable()) server.join();
  if (listener >= 0) close(listener);
  if (daemon > 0) stop_daemon(daemon);

  std::string text;
  int busy_lines = 0;
  for (const auto& line : log.lines) {
    text += line.tag + ": " + line.text + "\n";
    busy_lines += line.text.find("The tape server is busy") != std::string::npos;
  }
  EXPECT_EQ(rc == 0, c.connects) << text;
  EXPECT_EQ(busy_lines > 0, c.retried) << text;
  EXPECT_LE(took, c.most_ms) << text;
  if (c.retried && !c.connects && c.cancel_after_ms == 0) {
    // The test's clock and the job's round their milliseconds apart.
    EXPECT_GE(took, c.retry_s * 1000 - 5) << "gave up before the retry time: " << text;
    EXPECT_NE(text.find("stayed busy"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Busy_Tape_Server, ::testing::ValuesIn(busy_server_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Daemon_Loop, AnAddressThatIsNotDottedFailsTheBind) {
  pid_t daemon = start_daemon("not-an-address");
  int status = 0;
  if (!wait_until([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }, GENEROUS_MS)) {
    stop_daemon(daemon);
    FAIL() << "the daemon kept listening";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100 + NDMA_ERR_BIND);
}

TEST_F(Daemon_Loop, AChildWithoutItsServiceConfigurationServesNothing) {
  unlink(root_.config_path().c_str());
  pid_t daemon = start_daemon();
  ndmconn* c = ndmconn_initialize(nullptr, "#C");
  c->connect_limit_ms = GENEROUS_MS;
  c->reply_limit_ms = GENEROUS_MS;
  bool opened = false;
  wait_until(
      [&] {
        int fd = connect_nonblocking();
        bool ok = connected(fd, 100);
        close(fd);
        return ok;
      },
      GENEROUS_MS);
  opened = ndmconn_connect_host_port(c, "127.0.0.1", NDMA_DAEMON_PORT, 0) == 0;
  EXPECT_FALSE(opened);
  ndmconn_destruct(c);
  stop_daemon(daemon);
}

TEST(AcceptErrors, TransientOnesAreRetriedWithBackOffWhereDescriptorsRanOut) {
  struct Row {
    int err;
    bool transient;
    bool backs_off;
  } rows[] = {
      {EINTR, true, false},   {ECONNABORTED, true, false}, {EPROTO, true, false}, {EMFILE, true, true},
      {ENFILE, true, true},   {ENOBUFS, true, true},       {EBADF, false, false}, {EINVAL, false, false},
      {ENOTSOCK, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    EXPECT_EQ(ndma_accept_error_is_transient(row.err), row.transient);
    EXPECT_EQ(ndma_accept_backoff_ms(row.err) > 0, row.backs_off);
  }
}

TEST(AcceptErrors, ADaemonOutOfDescriptorsKeepsListening) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  Product_Root root;
  root.write_config();
  pid_t daemon = fork();
  if (daemon == 0) {
    signal(SIGCHLD, SIG_IGN);
    // Just enough descriptors for the listening socket: the first accepts
    // fail with EMFILE until one is given back.
    rlimit lim = {0, 0};
    getrlimit(RLIMIT_NOFILE, &lim);
    int highest = 0;
    for (int fd = 0; fd < 256; fd++)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    // No holes below: the listening socket takes the one number left.
    for (int fd = 0; fd < highest; fd++)
      if (fcntl(fd, F_GETFD) == -1) dup2(highest, fd);
    lim.rlim_cur = static_cast<rlim_t>(highest + 2);
    setrlimit(RLIMIT_NOFILE, &lim);
    ndm_session* sess = new ndm_session;
    _exit(ndma_daemon_session(sess) == NDMA_ERR_CHILD_PROC_EXIT ? 0 : 1);
  }
  ASSERT_GT(daemon, 0);
  std::vector<int> fds;
  for (int i = 0; i < 3; i++) fds.push_back(connect_when_listening());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), 0) << "the daemon ended";
  for (int fd : fds) close(fd);
  stop_daemon(daemon);
}

TEST(LoadService, MissingFileIsReportedWithItsPathAndAPresentOneLoads) {
  Product_Root root;
  test::Run_Result missing = test::run_forked(
      [&](int out) {
        test::Log_Capture capture;
        bool ok = load_service(nullptr);
        for (const auto& line : capture.lines()) dprintf(out, "%s", line.text.c_str());
        return ok ? 1 : 0;
      },
      GENEROUS_MS);
  ASSERT_TRUE(missing.finished);
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.output.find("svc.conf file " + root.config_path() + " not found."), std::string::npos)
      << missing.output;

  root.write_config();
  test::Run_Result present = test::run_forked([&](int) { return load_service(nullptr) ? 1 : 0; }, GENEROUS_MS);
  ASSERT_TRUE(present.finished);
  EXPECT_EQ(present.status, 1);

  test::Run_Result given = test::run_forked(
      [&](int) { return load_service((root.dir.path() + "/nowhere.conf").c_str()) ? 1 : 0; }, GENEROUS_MS);
  EXPECT_EQ(given.status, 0);
}

TEST(SessionLog, LevelFiltersTheLevelledLinesOnly) {
  agent_test::Session_Log log;
  auto sess = agent_test::new_session(&log);
  static int plain;
  sess->param.log.deliver = [](ndmlog*, const char*, int, const char*) { ++plain; };
  sess->param.log_level = 3;
  struct Row {
    int level;
    bool shown;
  } rows[] = {{0, true}, {3, true}, {4, false}, {9, false}};
  for (const Row& row : rows) {
    plain = 0;
    ndma_logf(sess.get(), nullptr, row.level, "line");
    EXPECT_EQ(plain, row.shown ? 1 : 0) << row.level;
  }
  sess->param.log_tag = nullptr;
  ndma_ace_logf(sess.get(), nullptr, LM_DEBUG, "debug");
  ndma_ace_logf(sess.get(), "#X", LM_ERROR, "error");
  EXPECT_TRUE(log.has(LM_DEBUG, "???", "debug"));
  EXPECT_TRUE(log.has(LM_ERROR, "#X", "error"));
}

TEST(RecoverResult, ErrorsCountAsWellAsTheNamesReported) {
  struct Row {
    int asked, count, ok, error, result;
  } rows[] = {
      {1, 0, 0, 0, 0},  // no LOG_FILE at all
      {3, 3, 3, 0, 0},  // every name OK
      {3, 3, 2, 1, 1},  // one of three failed
      {3, 2, 2, 0, 1},  // one name never reported
      {1, 5, 4, 1, 1},  // "/" asked: four files OK, one failed
      {1, 5, 5, 0, 0},  // "/" asked: all OK
  };
  for (const Row& row : rows) {
    agent_test::Session_Log log;
    auto sess = agent_test::new_session(&log);
    ndm_control_agent& ca = sess->control_acb;
    ca.job.nlist_tab.n_nlist = row.asked;
    ca.recover_log_file_count = row.count;
    ca.recover_log_file_ok = row.ok;
    ca.recover_log_file_error = row.error;
    EXPECT_EQ(ndmca_recover_result(sess.get()), row.result)
        << row.asked << " " << row.count << " " << row.ok << " " << row.error;
  }
}

TEST(DataEstimate, WrittenIntoTheCallersBuffer) {
  ndm_control_agent a, b;
  a.data_state.est_bytes_remain = {NDMP9_VALIDITY_VALID, 1 << 20};
  b.data_state.est_bytes_remain = {NDMP9_VALIDITY_VALID, 3 << 10};
  char ta[NDMCA_DATA_EST_SIZE], tb[NDMCA_DATA_EST_SIZE];
  // Both texts live at once: nothing is shared between callers.
  const char* ra = ndmca_data_est(&a, ta, sizeof ta);
  const char* rb = ndmca_data_est(&b, tb, sizeof tb);
  ASSERT_EQ(ra, ta);
  ASSERT_EQ(rb, tb);
  EXPECT_STREQ(ra, " left 1024KB");
  EXPECT_STREQ(rb, " left 3KB");

  struct Row {
    ndmp9_validity valid;
    uint64_t value;
  } none[] = {{NDMP9_VALIDITY_INVALID, 1 << 20}, {NDMP9_VALIDITY_VALID, 1023}, {NDMP9_VALIDITY_VALID, 0}};
  for (const Row& row : none) {
    a.data_state.est_bytes_remain = {row.valid, row.value};
    EXPECT_EQ(ndmca_data_est(&a, ta, sizeof ta), nullptr) << row.value;
  }
  // A small buffer is never overrun.
  char small[6];
  a.data_state.est_bytes_remain = {NDMP9_VALIDITY_VALID, 1ull << 40};
  EXPECT_STREQ(ndmca_data_est(&a, small, sizeof small), " left");
}

TEST(ControlAgent, AnOperationOtherThanBackupOrRecoverIsRefused) {
  agent_test::Session_Log log;
  auto sess = agent_test::new_session(&log);
  sess->control_acb.job.operation = NDM_JOB_OP_TOC;
  EXPECT_EQ(ndmca_control_agent(sess.get()), -1);
  EXPECT_TRUE(log.has(LM_ERROR, "SERVER_SESS", "Job operation invalid"));
}

TEST(ControlAgent, AnAgentNotGivenIsNotConnected) {
  agent_test::Session_Log log;
  auto sess = agent_test::new_session(&log);
  EXPECT_EQ(ndmca_connect_data_agent(sess.get()), -1);
  EXPECT_TRUE(log.has(LM_ERROR, "SERVER_SESS", "agent DA not give"));
  EXPECT_TRUE(log.has(LM_ERROR, "SERVER_SESS", "failed to connect data agent"));
  EXPECT_EQ(sess->plumb.data, nullptr);
}

}  // namespace
