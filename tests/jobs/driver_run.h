// What the end-to-end job tests share: a run of the job driver read back
// from its JSON lines, a canned catalog server, and bounded waits.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json_value/json_spirit_value.h"

namespace test {

struct Driver_Run {
  int status = -1;
  std::vector<std::string> alerts;  // "<code>" or "common:<code>"
  std::vector<int> progress;        // percentages in order
  std::string run;                  // the run's id
  std::string output;
  std::vector<json_spirit::Object> lines;  // every JSON line, in order
};

// Runs the job driver of this build on `definition_path` with `extra`
// options before it, and reads its lines. `env` ("NAME=VALUE", such as
// another product root) goes over this process's environment for the run.
Driver_Run run_jobdriver(const std::string& definition_path, const std::vector<std::string>& extra = {},
                         const std::vector<std::string>& env = {});

// Whether something accepts on `address`:`port`.
bool can_connect(int port, const char* address = "127.0.0.1");

// Posts the kept record file `path` as it stands to the commit route of
// the product server on `port`, as the README tells a user to: the
// answer's status, with its body in `body`; -1 when nothing answered.
int post_kept_record(int port, const std::string& access_key, const std::string& path, std::string& body);

// The folders of the runs of a definition that hold their lock in
// `definition_folder` (the lock file ".<run>.lock" beside each): made or
// still to be made by their runs.
std::vector<std::string> run_folders_in(const std::string& definition_folder);

template <typename F>
bool wait_until(F done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Answers GETs of the given paths with a status and body each: what the
// stand-in never gives.
class Canned_Server {
 public:
  explicit Canned_Server(std::map<std::string, std::pair<int, std::string>> routes);
  ~Canned_Server();
  int port() const { return port_; }

 private:
  std::map<std::string, std::pair<int, std::string>> routes_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Passes every GET and POST on to the server at 127.0.0.1:`target_port`,
// except where a hook for the path takes the request: the hook answers it,
// or passes it on itself through the proxy's forward().
class Proxy_Server {
 public:
  typedef std::function<void(Proxy_Server&, const httplib::Request&, httplib::Response&)> Hook;
  Proxy_Server(int target_port, std::map<std::string, Hook> hooks);
  ~Proxy_Server();
  int port() const { return port_; }
  // The request as the target answers it, into `res`.
  void forward(const httplib::Request& req, httplib::Response& res);

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  int target_port_;
  std::map<std::string, Hook> hooks_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace test
