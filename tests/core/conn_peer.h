// What the connection tests share: a connection and its trace for the scope,
// loopback TCP pairs, and a scripted peer that speaks raw records with a
// time-out on every wait.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ndmp/core/ndmconn.h"

namespace conn_test {

// The trace of a connection, line by line.
struct Snoop_Log {
  ndmlog log;  // first: the delivery callback finds the lines from it
  std::vector<std::pair<int, std::string>> lines;

  Snoop_Log();
  // The tokens of the "ERR=" lines, in order.
  std::vector<std::string> tokens() const;
  std::vector<std::string> at_level(int level) const;
};

// A connection for the scope, allocated by ndmconn_initialize.
class Conn {
 public:
  explicit Conn(const char* name = "#T");
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ndmconn* get() const { return conn_; }
  ndmconn* operator->() const { return conn_; }

 private:
  ndmconn* conn_;
};

// Both ends of a loopback TCP connection; each end is closed at the end of
// the scope unless taken.
struct Tcp_Pair {
  int ours = -1;  // for the connection under test
  int peer = -1;  // for the script
  Tcp_Pair();
  ~Tcp_Pair();
  Tcp_Pair(const Tcp_Pair&) = delete;
  Tcp_Pair& operator=(const Tcp_Pair&) = delete;
  int take_ours();
  int take_peer();
};

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // The next connection, or -1 when none comes within `timeout_ms`.
  int accept_one(int timeout_ms);
};

// The scripted end of a connection. Every read waits at most 10 s.
class Peer {
 public:
  explicit Peer(int fd);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int fd() const { return fd_; }
  bool send(const std::string& bytes);
  // Encodes `msg` as one record and sends it.
  bool send_message(ndmp_msg_buf* msg);
  // One whole record, marks removed; nothing at end of file or time-out.
  std::optional<std::string> read_record();
  // The next record decoded with the tables of `version`; the caller frees
  // the body.
  bool read_message(int version, ndmp_msg_buf* msg);
  // True when nothing arrives within `ms` and the connection stays open.
  bool quiet_for(int ms);
  // True when the other end closes within `ms`, whatever arrives before.
  bool closed_within(int ms);
  // Ends the connection with a reset instead of a clean close.
  void reset();
  void close();

 private:
  bool read_exactly(char* buf, size_t len);
  int fd_;
};

// Runs a script on its own thread; joined at the end of the scope.
class Script {
 public:
  explicit Script(std::function<void()> body) : thread_(std::move(body)) {}
  ~Script() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A message header as a peer builds it.
ndmp_msg_buf message(int version, ndmp0_header_message_type type, int msg,
                     unsigned long sequence, unsigned long reply_sequence = 0, int error = 0);
// The reply header for `request`.
ndmp_msg_buf reply_to(const ndmp_msg_buf& request, int version, unsigned long sequence,
                      int error = 0);

// A version 4 CONFIG_GET_HOST_INFO reply naming `hostname`, with os_type
// "Linux", os_vers "6.1" and hostid "0a0b0c".
ndmp_msg_buf host_info_reply(unsigned long sequence, const char* hostname);

// `data` as fragments of the given sizes (cut to what is left) and a last
// one with the rest, each behind its record mark.
std::string fragments(const std::string& data, const std::vector<size_t>& sizes);
// A record mark: length and, unless `more`, the last-fragment bit.
std::string mark(uint32_t length, bool more = false);

// Encodes `msg` and returns the record's bytes without its mark.
std::string record_data(ndmp_msg_buf* msg);

// Makes `conn` adopt `fd` as a server does; the peer reads the greeting;
// the connection then speaks `version`.
bool adopt(ndmconn* conn, int fd, Peer& peer, int version);

}  // namespace conn_test
