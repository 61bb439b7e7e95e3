/*
 * A connection's socket as the HTTP library's request reader sees it: each
 * read waits at most the idle time and never past the request's deadline.
 */
#ifndef PLATFORM_NET_DEADLINE_STREAM_H
#define PLATFORM_NET_DEADLINE_STREAM_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// When a connection's peer was last heard from, as the readers of its
// socket see it: a connection is given up for a newcomer by how long it has
// sent nothing, not by its age, so that strangers who reconnect at once
// cannot make a prompt client the oldest. Bytes that came but that nobody
// has looked at yet count as heard when they are first seen.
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

// Milliseconds left until `end`, 0 once past it.
int ms_until(std::chrono::steady_clock::time_point end);

// The address and port of the peer of `sock` (empty and -1 when unknown).
void peer_of(int sock, std::string& ip, int& port);

class Deadline_Stream : public httplib::Stream {
 public:
  // `activity` (may be null) is told of every byte taken.
  Deadline_Stream(int sock, std::chrono::steady_clock::time_point deadline, int idle_ms, int write_ms,
                  Peer_Activity* activity = nullptr)
      : sock_(sock), deadline_(deadline), idle_ms_(idle_ms), write_ms_(write_ms), activity_(activity) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Past the deadline nothing more is read, even bytes already waiting: a
  // peer that never lets the socket run dry would otherwise send forever.
  bool wait_readable() const;
  bool wait(short events, int ms) const;

  const int sock_;
  const std::chrono::steady_clock::time_point deadline_;
  const int idle_ms_;
  const int write_ms_;
  Peer_Activity* const activity_;
  char buffer_[CPPHTTPLIB_RECV_BUFSIZ];
  size_t start_ = 0;
  size_t end_ = 0;
};

#endif
