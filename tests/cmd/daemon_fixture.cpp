/*
 * Gives the tape-server tests a private network namespace, plus a product root and run folder
 * under a fresh temporary folder, and helpers that start the server program with a configuration
 * and a pid file path. SetUp must run before key_folder or pidfile is used, since both build on
 * the folders it names. The free functions watch port 10000 from outside: they read the kernel's
 * socket table, connect to the port, and check the first bytes the server sends, polling against a
 * caller's time limit.
 */
#include "daemon_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/netns.h"

namespace test {

const char* const TAPESRVD = TAPESRVD_PATH;

namespace {

const char* const PRODUCT_ETC = "/etc/opt/brenvik/vellisk3";
const auto STEP = std::chrono::milliseconds(10);

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void Daemon_Fixture::SetUp() {
  // GTEST_SKIP in SetUp returns from it and the test body is not run, so nothing below touches the
  // network without root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(enter_private_netns(&why)) << why;
  // With blank_names the folders are "product root" and "run folder", so every path the server is
  // handed has a blank in it.
  root_ = dir_.file(blank_names_ ? "product root" : "root");
  run_ = dir_.file(blank_names_ ? "run folder" : "run");
  // The server finds its product root through this variable; the Scoped_Env is a member, so it is
  // held for the fixture's lifetime.
  root_env_.reset(new Scoped_Env("VELLISK3_ROOT", root_.c_str()));
  // create_directories also makes root_ and every folder above the key folder, which the next line
  // relies on too.
  std::filesystem::create_directories(key_folder());
  std::filesystem::create_directories(root_ + PRODUCT_ETC + "/agent/ndmp");
  std::ofstream(root_ + PRODUCT_ETC + "/agent/ndmp/svc.conf") << "# no services\n";
  // 0755 is the baseline that a start-failure test widens to 0777 to make the pid folder open to
  // others; the assert also fails if the folder already exists.
  ASSERT_EQ(mkdir(run_.c_str(), 0755), 0);
}

std::string Daemon_Fixture::key_folder() const { return root_ + PRODUCT_ETC + "/agent/key.d"; }

std::string Daemon_Fixture::write_config(const std::string& text, const std::string& name) {
  const std::string path = dir_.file(name);
  std::ofstream(path) << text;
  return path;
}

std::string Daemon_Fixture::good_config(const char* bind) {
  std::string text = R"({"host": "127.0.0.1", "port": 8610, "ssl": false)";
  if (bind) text += std::string(R"(, "bind-address": ")") + bind + "\"";
  return write_config(text + "}");
}

std::unique_ptr<Child> Daemon_Fixture::start(const std::string& config) {
  return std::unique_ptr<Child>(new Child({TAPESRVD, config, pidfile()}, true));
}

Run_Result Daemon_Fixture::run(const std::vector<std::string>& args, int timeout_ms) {
  std::vector<std::string> argv{TAPESRVD};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, timeout_ms, true);
}

bool listening_on_10000() {
  std::istringstream lines(read_text("/proc/net/tcp"));
  std::string line;
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // In /proc/net/tcp the state 0A is LISTEN and the local field is hex address:port, so the
    // suffix :2710 (10000 in hex) matches any IPv4 address.
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, ":2710") == 0)
      return true;
  }
  return false;
}

bool wait_listening(bool listening, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The state is checked before the clock, so a time-out of 0 still gives one look, and a state
  // already reached returns true at once.
  while (listening_on_10000() != listening) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(STEP);
  }
  return true;
}

int connect_10000(const char* addr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(10000);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // close may overwrite errno, so connect's errno is saved and put back; a bind test checks it
    // for ECONNREFUSED.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool reads_greeting(int fd, int timeout_ms) {
  // A record mark with its last-fragment bit, then a header.
  unsigned char head[4];
  size_t got = 0;
  pollfd p{fd, POLLIN, 0};
  while (got < sizeof head) {
    // Each poll gets the whole timeout_ms, so a greeting arriving in pieces may take longer in
    // all; a time-out or poll error fails at once.
    if (poll(&p, 1, timeout_ms) != 1) return false;
    const ssize_t n = read(fd, head + got, sizeof head - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return (head[0] & 0x80) != 0;
}

pid_t pid_in(const std::string& pidfile) {
  const std::string text = read_text(pidfile);
  // Only bare digits are accepted, so "1234\n", an empty file or a missing one all give -1.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(text));
}

}  // namespace test
