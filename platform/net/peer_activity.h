/*
 * When a connection's peer was last heard from, as the readers of its
 * socket see it, and whether its request is in the server's hands.
 */
#ifndef PLATFORM_NET_PEER_ACTIVITY_H
#define PLATFORM_NET_PEER_ACTIVITY_H

#include <atomic>
#include <chrono>
#include <cstddef>

// A connection is given up for a newcomer by how long it has sent nothing,
// not by its age, so that strangers who reconnect at once cannot make a
// prompt client the oldest. Bytes that came but that nobody has looked at
// yet count as heard when they are first seen.
class Peer_Activity {
 public:
  typedef std::chrono::steady_clock Clock;

  explicit Peer_Activity(Clock::time_point since) : heard_(since.time_since_epoch().count()) {}
  Peer_Activity(const Peer_Activity&) = delete;
  Peer_Activity& operator=(const Peer_Activity&) = delete;

  // `waiting` bytes are in the socket, as a peek found them.
  void peeked(size_t waiting);
  // Bytes were taken from the socket.
  void taken();
  // A whole head of `bytes` waits to be read: from now until a read past
  // it (the request's body), the request is in the server's hands, and its
  // waits are the server's, not the peer's.
  void head_whole(size_t bytes);
  // `bytes` of the request were handed to its reader.
  void delivered(size_t bytes);
  // Its reader has taken all that came and waits for more: once past the
  // head, that wait (a body promised and not sent) is the peer's.
  void awaiting_peer();
  // The request is answered: the server holds it no longer.
  void answered() { in_hand_ = false; }
  bool in_hand() const { return in_hand_; }
  // Heard from now on, whatever came.
  void heard_now();
  Clock::time_point heard() const { return Clock::time_point(Clock::duration(heard_.load())); }

 private:
  std::atomic<Clock::rep> heard_;
  std::atomic<size_t> seen_{0};  // bytes waiting when last seen
  std::atomic<bool> in_hand_{false};
  size_t head_left_ = 0;  // of the reader's thread alone
};

#endif
