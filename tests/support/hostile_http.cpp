/*
 * Drives one loopback TCP connection against a server under test, and reads /proc to measure that
 * server's process. hostile_exchange connects, sends the request in timed pieces, then streams
 * filler for as long as the peer accepts it. It samples the server's resident memory before and
 * after sending, then collects whatever comes back until the peer closes or goes quiet.
 * expect_head_case turns one Head_Case into gtest expectations over such an exchange.
 */
#include "hostile_http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace test {

namespace {

// Bound on every poll, in milliseconds: a peer that neither accepts nor sends for 10 seconds ends
// that phase instead of hanging the test.
const int WAIT_MS = 10000;

// Sends at most one chunk once the socket is writable. It returns false on a poll time-out, on a
// poll error, or when send gives 0 or less, and callers then stop. MSG_NOSIGNAL turns a peer reset
// into an error instead of SIGPIPE.
bool send_when_ready(int fd, const char* data, size_t size, size_t& sent) {
  pollfd p{fd, POLLOUT, 0};
  const ssize_t n = poll(&p, 1, WAIT_MS) == 1 && (p.revents & POLLOUT) ? send(fd, data, size, MSG_NOSIGNAL) : -1;
  if (n <= 0) return false;
  sent += static_cast<size_t>(n);
  return true;
}

// The entries of the folder `name` of /proc/`pid`, or -1.
long proc_entries(pid_t pid, const char* name) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/" + name).c_str());
  if (!dir) return -1;
  long n = 0;
  // Names starting with '.' (the '.' and '..' entries) are not counted.
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

}  // namespace

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // stol skips the spaces after the key and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  return -1;
}

long thread_count(pid_t pid) { return proc_entries(pid, "task"); }

long descriptor_count(pid_t pid) { return proc_entries(pid, "fd"); }

Hostile_Exchange hostile_exchange(int port, pid_t server, const std::string& request, size_t endless, size_t piece,
                                  int pause_ms) {
  Hostile_Exchange x;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return x;
  }
  const long before = rss_kib(server);
  // Piece 0 means the whole request in one send; the max keeps an empty request from giving a
  // zero-byte piece.
  if (piece == 0) piece = std::max<size_t>(request.size(), 1);
  size_t sent = 0;
  bool open = true;
  while (open && sent < request.size()) {
    // No pause comes before the first piece: with piece 3 and pause 2, a 10-byte request goes out
    // as 3, 3, 3 and 1 bytes with three pauses.
    if (sent > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    open = send_when_ready(fd, request.data() + sent, std::min(piece, request.size() - sent), sent);
  }
  const std::string filler(64 * 1024, 'a');
  // Stops once `endless` bytes are out or the server stops accepting; `streamed` then says how far
  // it got.
  while (open && x.streamed < endless)
    open = send_when_ready(fd, filler.data(), std::min(filler.size(), endless - x.streamed), x.streamed);
  // Sampled before the reading phase, so memory the server frees after answering does not hide its
  // growth while it was fed.
  x.grown_kib = rss_kib(server) - before;
  // Reads until end of stream, a receive error, or 10 seconds of silence.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, WAIT_MS) != 1) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    x.answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return x;
}

void expect_head_case(const Head_Case& c, int port, pid_t server) {
  SCOPED_TRACE(c.name);
  // Sliced requests pause 2 ms between pieces; whole ones get no pause.
  const Hostile_Exchange x = hostile_exchange(port, server, c.request, c.endless, c.piece, c.piece ? 2 : 0);
  if (c.status) {
    // Only the first 13 bytes are compared, the length of "HTTP/1.1 NNN " with its trailing space.
    EXPECT_EQ(x.answer.compare(0, 13, c.status), 0) << x.answer.substr(0, 200);
  } else {
    EXPECT_TRUE(x.answer.empty() || x.answer.compare(0, 13, "HTTP/1.1 431 ") == 0) << x.answer.substr(0, 200);
  }
  EXPECT_NE(x.answer.find(c.says), std::string::npos) << x.answer.substr(0, 200);
  if (c.cut) {
    // A cut case must have stopped taking filler before a quarter of it was sent.
    EXPECT_LT(x.streamed, c.endless / 4);
  }
  // The bound is in KiB: 4096 KiB, that is 4 MiB.
  EXPECT_LT(x.grown_kib, 4 * 1024);
}

}  // namespace test
