// Crowds of slow and of idle clients against an HTTP server: a slow one
// sends one header line at a time and never ends its request, an idle one
// sends nothing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "platform/json_value/json_value.h"
#include "raw_http_client.h"

namespace test {

const char* const SLOW_PEER = "127.0.0.3";
const char* const OTHER_PEER = "127.0.0.2";
const int SLOW_LINE_MS = 400;         // below the per-read time-out, so each line keeps a read going
const int SLOW_GIVE_UP_MS = 12000;    // a slow client held this long was never cut

// A call of ndmp.fs_info that its handler answers at once, without a filer.
const char* const NORMAL_CALL = R"({"jsonrpc":"2.0","method":"ndmp.fs_info","params":[],"id":"n"})";

inline void expect_normal_answer(const test::Raw_Answer& a) {
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.status, 200);
  json_spirit::Value expected;
  ASSERT_TRUE(json_spirit::parse_json(
      R"({"jsonrpc":"2.0","id":"n","error":{"code":-32602,"message":"Invalid request, params must be object"}})",
      expected));
  EXPECT_EQ(a.reply, expected) << json_spirit::JSON_Dump(a.reply);
}

// More slow clients than any HTTP worker pool of this machine's default size.
inline size_t slow_crowd_size() { return std::max<size_t>(std::thread::hardware_concurrency(), 8) + 4; }

class Slow_Crowd {
 public:
  // Connects one after the other from `peer`, so that none waits on a full
  // listen backlog, then trickles on all of them at once.
  Slow_Crowd(int port, size_t clients, const char* peer = SLOW_PEER) {
    for (size_t i = 0; i < clients; ++i) {
      const int fd = connect_from(peer, port);
      if (fd < 0) {
        held_.push_back(std::async(std::launch::deferred, [] { return -3L; }));
        continue;
      }
      held_.push_back(std::async(std::launch::async, slow_request_held_ms, fd, SLOW_LINE_MS, SLOW_GIVE_UP_MS));
    }
  }
  ~Slow_Crowd() { held_ms(); }

  // How long the server held each of them (-1: not cut, -3: not connected).
  std::vector<long> held_ms() {
    std::vector<long> out;
    for (auto& h : held_) out.push_back(h.valid() ? h.get() : -2);
    return out;
  }

 private:
  std::vector<std::future<long>> held_;
};

// Connections from `peer` that never send a byte, held until it ends.
class Idle_Crowd {
 public:
  Idle_Crowd(int port, size_t clients, const char* peer) {
    for (size_t i = 0; i < clients; ++i) fds_.push_back(connect_from(peer, port));
  }
  ~Idle_Crowd() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  Idle_Crowd(const Idle_Crowd&) = delete;
  Idle_Crowd& operator=(const Idle_Crowd&) = delete;

  // How many connected.
  size_t connected() const {
    return static_cast<size_t>(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
  }

 private:
  std::vector<int> fds_;
};

// Sends a crowd of slow clients at `port`, and then `call` from OTHER_PEER
// while they trickle: its answer. `held` gets how long each slow request
// was held.
inline Raw_Answer call_among_slow_clients(int port, const std::string& call, std::vector<long>& held) {
  Slow_Crowd crowd(port, slow_crowd_size());
  std::this_thread::sleep_for(std::chrono::milliseconds(SLOW_LINE_MS / 2));  // they take their places
  Raw_Answer answer = post_from(OTHER_PEER, port, call, SLOW_GIVE_UP_MS);
  held = crowd.held_ms();
  return answer;
}

// Each slow request was cut by the deadline: the peer's share of them held
// to it, the rest refused at once.
inline void expect_cut(const std::vector<long>& held, int request_limit_ms, size_t per_peer) {
  for (long ms : held) {
    EXPECT_GE(ms, 0) << "a slow request was never cut";
    EXPECT_LE(ms, request_limit_ms + 3000);
  }
  const auto at_once =
      std::count_if(held.begin(), held.end(), [&](long ms) { return ms >= 0 && ms < request_limit_ms / 2; });
  EXPECT_EQ(static_cast<size_t>(at_once), held.size() - per_peer);
}

}  // namespace test

namespace test {

// Many peer addresses, each holding as many connections as the server
// lets it: half of them send a header line on each step, the others
// nothing. A connection the server answers or closes is opened again on
// the next step, so the pressure never lets up. One thread drives all.
class Address_Flood {
 public:
  Address_Flood(int port, const std::vector<std::string>& peers, size_t per_peer)
      : port_(port), peers_(peers), per_peer_(per_peer), open_(peers.size()) {}
  ~Address_Flood() {
    for (auto& fds : open_)
      for (int fd : fds) close(fd);
  }

  // Refills every peer, sends the lines and drops what the server ended.
  void step() {
    for (size_t p = 0; p < peers_.size(); ++p) {
      std::vector<int>& fds = open_[p];
      for (auto fd = fds.begin(); fd != fds.end();) {
        pollfd q{*fd, POLLIN, 0};
        const bool ended = poll(&q, 1, 0) != 0 ||
                           (p % 2 == 0 && !send_all(*fd, "X-Line-" + std::to_string(steps_) + ": slow\r\n"));
        if (!ended) {
          ++fd;
          continue;
        }
        close(*fd);
        fd = fds.erase(fd);
        ++ended_;
      }
      while (fds.size() < per_peer_) {
        const int fd = connect_from(peers_[p].c_str(), port_);
        if (fd < 0) break;
        if (p % 2 == 0) send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        fds.push_back(fd);
      }
    }
    ++steps_;
  }

  // Connections ended by the server so far (refused, cut or answered).
  size_t ended() const { return ended_; }

 private:
  const int port_;
  const std::vector<std::string> peers_;
  const size_t per_peer_;
  std::vector<std::vector<int>> open_;
  size_t steps_ = 0;
  size_t ended_ = 0;
};

}  // namespace test
