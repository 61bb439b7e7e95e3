// A name server on 127.0.0.1 for tests, on one UDP and TCP port. Silent,
// it takes queries and never answers (a TCP connection is accepted and
// held). Answering, it gives each A query the next address its table has
// for the name (the last one again once they are used up), or "no such
// name", after a delay.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace test {

class Dns_Stand_In {
 public:
  struct Answers {
    std::map<std::string, std::vector<std::string>> addresses;  // by lower-case name
    std::chrono::milliseconds delay{0};
  };

  // Silent.
  Dns_Stand_In();
  explicit Dns_Stand_In(const Answers& answers);
  ~Dns_Stand_In();
  Dns_Stand_In(const Dns_Stand_In&) = delete;
  Dns_Stand_In& operator=(const Dns_Stand_In&) = delete;

  bool start();
  // "127.0.0.1:PORT", as a resolver's servers setting.
  std::string servers() const;
  // Queries taken so far, over UDP and TCP.
  size_t queries() const { return queries_; }
  // Names asked for over UDP so far, each counted once (a try again of a
  // name does not count).
  size_t names() const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string reply;
    std::vector<unsigned char> to;  // sockaddr_in of the asker
  };

  void run();
  // The reply to `query`, or empty for none.
  std::string reply_to(const std::string& query);

  const bool silent_;
  Answers answers_;
  std::map<std::string, size_t> given_;  // addresses given per name
  mutable std::mutex mutex_;
  std::set<std::string> names_;
  int udp_ = -1, tcp_ = -1, stop_ = -1;
  int port_ = 0;
  std::atomic<size_t> queries_{0};
  std::vector<Pending> pending_;
  std::thread thread_;
};

}  // namespace test
