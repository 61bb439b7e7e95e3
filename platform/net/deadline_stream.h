/*
 * A connection's socket as the HTTP library's request reader sees it: each
 * read waits at most the idle time and never past the request's deadline.
 */
#ifndef PLATFORM_NET_DEADLINE_STREAM_H
#define PLATFORM_NET_DEADLINE_STREAM_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/net/peer_activity.h"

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
