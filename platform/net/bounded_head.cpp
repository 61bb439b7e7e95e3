#include "platform/net/bounded_head.h"

#include "platform/net/deadline_stream.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

const char HEAD_TOO_LARGE_ANSWER[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// What a peer may still send after its answer before the socket is closed
// on it.
const size_t LINGER_BYTES = 1 << 20;
const int LINGER_MS = 500;

// The socket counts as readable only with at least `bytes` waiting (or
// its end), so that a head still incomplete is peeked at again only once
// more of it came.
void wake_at(socket_t sock, size_t bytes) {
  const int lowat = static_cast<int>(bytes);
  setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat);
}

Head_Wait peek_head(socket_t sock, Clock::time_point deadline, int idle_ms, size_t max_bytes,
                    Peer_Activity* activity) {
  std::vector<char> peeked(max_bytes);
  size_t have = 0;
  for (;;) {
    wake_at(sock, have + 1);
    const int left_ms = ms_until(deadline);
    pollfd p{sock, POLLIN | POLLRDHUP, 0};
    int ready;
    do ready = poll(&p, 1, std::min(idle_ms, left_ms));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0 || left_ms == 0) return Head_Wait::ENDED;
    const ssize_t n = recv(sock, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return Head_Wait::ENDED;
    const size_t now = static_cast<size_t>(n);
    if (activity) activity->peeked(now);
    if (now <= have) {
      // Nothing new: the peer ended its side, or the kernel woke us early
      // (short of receive memory); then wait a little rather than spin.
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return Head_Wait::ENDED;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A blank line after the request line ends the head, whatever ends
    // the lines before it: as the library reads it.
    const std::string_view text(peeked.data(), now);
    const size_t end = text.find("\n\r\n", have >= 2 ? have - 2 : 0);
    if (end != std::string_view::npos) {
      if (activity) activity->head_whole(end + 3);
      return Head_Wait::WHOLE;
    }
    have = now;
    if (have >= max_bytes) return Head_Wait::TOO_LARGE;
  }
}

}  // namespace

Head_Wait wait_for_head(socket_t sock, Clock::time_point deadline, int idle_ms, size_t max_bytes,
                        Peer_Activity* activity) {
  const Head_Wait result = peek_head(sock, deadline, idle_ms, max_bytes, activity);
  wake_at(sock, 1);  // the library's reads wait for any byte
  return result;
}

Waiting look_at_waiting(socket_t sock, Peer_Activity& activity) {
  pollfd ended{sock, POLLRDHUP, 0};
  if (poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return Waiting::PEER_GONE;
  int waiting = 0;
  if (ioctl(sock, FIONREAD, &waiting) != 0 || waiting <= 0) return Waiting::NOTHING_NEW;
  const Clock::time_point before = activity.heard();
  activity.peeked(static_cast<size_t>(waiting));
  thread_local std::vector<char> peeked(MAX_HEAD_BYTES);
  const ssize_t n = recv(sock, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n > 0 && std::string_view(peeked.data(), static_cast<size_t>(n)).find("\n\r\n") != std::string_view::npos) {
    activity.heard_now();
    return Waiting::WHOLE_HEAD;
  }
  return activity.heard() != before ? Waiting::NEW_BYTES : Waiting::NOTHING_NEW;
}

void linger_after_answer(socket_t sock, Clock::time_point deadline) {
  shutdown(sock, SHUT_WR);
  const Clock::time_point end = std::min(deadline, Clock::now() + std::chrono::milliseconds(LINGER_MS));
  char dropped[4096];
  for (size_t total = 0; total < LINGER_BYTES;) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, ms_until(end)) <= 0) return;
    const ssize_t n = recv(sock, dropped, sizeof dropped, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    total += static_cast<size_t>(n);
  }
}

void refuse_head(socket_t sock) {
  // What fits into the socket, or nothing.
  send(sock, HEAD_TOO_LARGE_ANSWER, sizeof HEAD_TOO_LARGE_ANSWER - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  linger_after_answer(sock);
}
