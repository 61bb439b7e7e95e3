// Strangers that keep a listener full: each connection sends its request
// at once and is opened again a little after the server ends it, from
// many addresses, all driven by one thread until the flood ends.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "raw_http_client.h"

namespace test {

class Reopening_Flood {
 public:
  struct Connection_Plan {
    std::string source;   // the address it connects from
    std::string request;  // all it sends
  };

  Reopening_Flood(int port, const std::vector<Connection_Plan>& plans, int reopen_ms)
      : port_(port), reopen_(reopen_ms), slots_(plans.size()) {
    for (size_t i = 0; i < plans.size(); ++i) slots_[i].plan = plans[i];
    driver_ = std::thread([this] { drive(); });
  }
  ~Reopening_Flood() { end(); }
  Reopening_Flood(const Reopening_Flood&) = delete;
  Reopening_Flood& operator=(const Reopening_Flood&) = delete;

  // Closes every connection; nothing is opened after.
  void end() {
    running_ = false;
    if (driver_.joinable()) driver_.join();
    for (Slot& s : slots_)
      if (s.fd >= 0) close(s.fd);
    slots_.clear();
  }
  // Connections the server ended so far, and of them those answered 503.
  size_t ended() const { return ended_; }
  size_t refused() const { return refused_; }

 private:
  typedef std::chrono::steady_clock Clock;
  struct Slot {
    Connection_Plan plan;
    int fd = -1;
    Clock::time_point reopen;
    std::string answer;  // its first bytes
  };

  void drive() {
    std::vector<pollfd> polled;
    std::vector<Slot*> of;
    while (running_) {
      const Clock::time_point now = Clock::now();
      polled.clear();
      of.clear();
      for (Slot& s : slots_) {
        if (s.fd < 0 && now >= s.reopen) {
          s.answer.clear();
          s.fd = connect_from(s.plan.source.c_str(), port_);
          if (s.fd >= 0 && !send_all(s.fd, s.plan.request)) ended_now(s);
          if (s.fd < 0) s.reopen = now + reopen_;
        }
        if (s.fd < 0) continue;
        polled.push_back(pollfd{s.fd, POLLIN, 0});
        of.push_back(&s);
      }
      if (poll(polled.data(), polled.size(), 20) <= 0) continue;
      for (size_t i = 0; i < polled.size(); ++i) {
        if (!polled[i].revents) continue;
        char buffer[512];
        const ssize_t n = recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 && of[i]->answer.size() < 16) of[i]->answer.append(buffer, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended_now(*of[i]);
      }
    }
  }

  void ended_now(Slot& s) {
    close(s.fd);
    s.fd = -1;
    s.reopen = Clock::now() + reopen_;
    ++ended_;
    if (s.answer.compare(0, 12, "HTTP/1.1 503") == 0) ++refused_;
  }

  const int port_;
  const std::chrono::milliseconds reopen_;
  std::vector<Slot> slots_;
  std::atomic<bool> running_{true};
  std::atomic<size_t> ended_{0};
  std::atomic<size_t> refused_{0};
  std::thread driver_;
};

}  // namespace test
