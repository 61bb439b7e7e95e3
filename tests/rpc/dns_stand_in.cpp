/*
 * Serves name queries for tests on one loopback UDP and TCP port from a thread of its own: start()
 * opens the sockets and spawns run(), and the destructor signals the eventfd, joins, then closes
 * them. Only that thread touches given_ and pending_; names_ is shared with callers under mutex_,
 * and queries_ is atomic.
 */
#include "dns_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace test {

namespace {

const size_t HEADER = 12;

// The question's name in lower case, and where the question ends; false
// when `query` holds no whole question.
bool question_of(const std::string& query, std::string& name, size_t& end, unsigned& type) {
  if (query.size() < HEADER) return false;
  size_t at = HEADER;
  name.clear();
  for (;;) {
    if (at >= query.size()) return false;
    // Each label is a length byte followed by that many bytes, and a zero length ends the name:
    // labels 1 "x" and 2 "yz" then 0 give "x.yz".
    const size_t length = static_cast<unsigned char>(query[at++]);
    if (length == 0) break;
    // A length over 63 or one running past the end means no whole question.
    if (length > 63 || at + length > query.size()) return false;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < length; ++i)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + i])));
    at += length;
  }
  // Four bytes follow the name; `end` lands after all of them, and only the first two are read
  // into `type`.
  if (at + 4 > query.size()) return false;
  type = (static_cast<unsigned char>(query[at]) << 8) | static_cast<unsigned char>(query[at + 1]);
  end = at + 4;
  return true;
}

}  // namespace

Dns_Stand_In::Dns_Stand_In() : silent_(true) {}

Dns_Stand_In::Dns_Stand_In(const Answers& answers) : silent_(false), answers_(answers) {}

Dns_Stand_In::~Dns_Stand_In() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  // Closed only after the join, so the thread never polls a closed descriptor; any that start()
  // failed to open are still -1 and skipped.
  for (int fd : {udp_, tcp_, stop_})
    if (fd >= 0) close(fd);
}

bool Dns_Stand_In::start() {
  udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (udp_ < 0 || tcp_ < 0 || stop_ < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One port for both: the first UDP port whose TCP twin is free too.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Port 0 lets the kernel pick a free UDP port, getsockname reads it back into `at`, and the
    // TCP socket tries that same port; if TCP is taken, a fresh UDP socket tries again, up to 50
    // times, after which port_ stays 0 and start fails.
    at.sin_port = 0;
    if (attempt > 0) {
      close(udp_);
      udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    socklen_t length = sizeof at;
    if (bind(udp_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(udp_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return false;
    if (bind(tcp_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
      port_ = ntohs(at.sin_port);
      break;
    }
  }
  if (port_ == 0 || listen(tcp_, 64) != 0) return false;
  thread_ = std::thread(&Dns_Stand_In::run, this);
  return true;
}

size_t Dns_Stand_In::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.size();
}

std::string Dns_Stand_In::servers() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Dns_Stand_In::reply_to(const std::string& query) {
  std::string name;
  size_t end = 0;
  unsigned type = 0;
  if (!question_of(query, name, end, type)) return std::string();
  // The reply begins as a copy of the query's header and question, so its id and question match
  // the asker's.
  std::string reply = query.substr(0, end);
  auto known = answers_.addresses.find(name);
  // A known name with an empty list, or a question whose type is not 1, gets a reply with no
  // answer while the name is still reported found.
  const bool answer = known != answers_.addresses.end() && !known->second.empty() && type == 1;
  reply[2] = static_cast<char>(0x81 | (query[2] & 0x01));  // a reply, recursion as asked
  reply[3] = static_cast<char>(known == answers_.addresses.end() ? 0x83 : 0x80);  // no such name, or found
  reply[4] = 0, reply[5] = 1;  // one question
  reply[6] = 0, reply[7] = answer ? 1 : 0;
  reply[8] = reply[9] = reply[10] = reply[11] = 0;
  if (!answer) return reply;
  size_t& given = given_[name];
  // With addresses a then b, queries one to three get a, b, b, since min holds the count at the
  // last index.
  const std::string& address = known->second[std::min(given, known->second.size() - 1)];
  ++given;
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
  reply.append(reinterpret_cast<const char*>(record), sizeof record);
  reply.append(reinterpret_cast<const char*>(&a), 4);
  return reply;
}

void Dns_Stand_In::run() {
  std::vector<int> held;  // TCP connections, read and never answered
  for (;;) {
    // Rebuilt each turn since held connections come and go: index 0 is the stop signal, 1 and 2
    // the listening sockets, 3 onward the held connections.
    std::vector<pollfd> fds{{stop_, POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    for (int fd : held) fds.push_back({fd, POLLIN, 0});
    int wait_ms = -1;
    const auto now = std::chrono::steady_clock::now();
    for (const Pending& p : pending_) {
      const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count();
      // Waits until the earliest pending reply is due, never less than zero; with nothing pending
      // it stays -1 and poll waits without limit.
      wait_ms = static_cast<int>(std::max<long long>(0, wait_ms < 0 ? ms : std::min<long long>(wait_ms, ms)));
    }
    if (poll(fds.data(), fds.size(), wait_ms) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents) {
      char buffer[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got > 0) {
        ++queries_;
        std::string name;
        size_t end = 0;
        unsigned type = 0;
        // Recorded even when silent, so names() counts names that are never answered.
        if (question_of(std::string(buffer, got), name, end, type)) {
          std::lock_guard<std::mutex> lock(mutex_);
          names_.insert(name);
        }
        const std::string reply = silent_ ? std::string() : reply_to(std::string(buffer, got));
        if (!reply.empty()) {
          const auto* f = reinterpret_cast<const unsigned char*>(&from);
          pending_.push_back({std::chrono::steady_clock::now() + answers_.delay, reply, {f, f + sizeof from}});
        }
      }
    }
    if (fds[2].revents) {
      const int c = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++queries_;
        held.push_back(c);
      }
    }
    for (size_t i = 3; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buffer[512];
      // Whatever a held connection sends is dropped; only its end or a read error closes it and
      // removes it from `held`.
      if (read(fds[i].fd, buffer, sizeof buffer) <= 0) {
        close(fds[i].fd);
        held.erase(std::find(held.begin(), held.end(), fds[i].fd));
      }
    }
    const auto sent = std::chrono::steady_clock::now();
    for (auto p = pending_.begin(); p != pending_.end();) {
      if (p->due > sent) {
        ++p;
        continue;
      }
      sendto(udp_, p->reply.data(), p->reply.size(), 0, reinterpret_cast<const sockaddr*>(p->to.data()),
             static_cast<socklen_t>(p->to.size()));
      p = pending_.erase(p);
    }
  }
  for (int fd : held) close(fd);
}

}  // namespace test
