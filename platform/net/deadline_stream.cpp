/*
 * Implements the library's Stream on a raw socket. Reads go through a private buffer, refilled by
 * one recv only after a wait bounded by both the idle time and the deadline. Writes wait up to the
 * write time. Peer_Activity, when given, hears of each wait, refill and delivery.
 */
#include "platform/net/deadline_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

typedef std::chrono::steady_clock Clock;

// Families other than IPv4 and IPv6 leave the text empty and port untouched, so callers preset
// port to -1.
void address_of(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

}  // namespace

int ms_until(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // The result is clamped to 2^30 so that a distant end still fits the int that poll takes. For
  // example, 1500 ms left gives 1500, and a past end gives 0.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void peer_of(int sock, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ip.clear();
  port = -1;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_of(a, ip, port);
}


// Bytes already buffered count as readable without polling, even past the deadline.
bool Deadline_Stream::is_readable() const { return start_ < end_ || wait_readable(); }

bool Deadline_Stream::is_writable() const { return wait(POLLOUT, write_ms_); }

ssize_t Deadline_Stream::read(char* ptr, size_t size) {
  // Only an empty buffer is refilled. A recv of 0 or an error is returned as is and leaves the
  // buffer empty.
  if (start_ == end_) {
    if (activity_) activity_->awaiting_peer();
    if (!wait_readable()) return -1;
    ssize_t n;
    do n = recv(sock_, buffer_, sizeof buffer_, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    if (activity_) activity_->taken();
    start_ = 0;
    end_ = static_cast<size_t>(n);
  }
  // A read gives at most what the buffer holds. For example, size 4 with 10 buffered takes 4 and
  // leaves 6 for the next call.
  const size_t n = std::min(size, end_ - start_);
  if (activity_) activity_->delivered(n);
  std::memcpy(ptr, buffer_ + start_, n);
  start_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t Deadline_Stream::write(const char* ptr, size_t size) {
  // One send per call, so a partial count is returned to the library.
  if (!wait(POLLOUT, write_ms_)) return -1;
  ssize_t n;
  do n = send(sock_, ptr, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

void Deadline_Stream::get_remote_ip_and_port(std::string& ip, int& port) const { peer_of(sock_, ip, port); }

void Deadline_Stream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ip.clear();
  port = -1;
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_of(a, ip, port);
}

bool Deadline_Stream::wait_readable() const {
  // A reached deadline gives false without polling. Otherwise the wait is the shorter of the idle
  // time and the time left.
  const int left_ms = ms_until(deadline_);
  return left_ms > 0 && wait(POLLIN, std::min(idle_ms_, left_ms));
}

bool Deadline_Stream::wait(short events, int ms) const {
  pollfd p{sock_, events, 0};
  int n;
  do n = poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  // A timeout or a poll error gives false. EINTR restarts the poll with the full ms.
  return n > 0;
}
