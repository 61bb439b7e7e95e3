// Calls to a server that is busy for a while: each caller of the product
// server waits it out within its time, and gives up when that is over,
// not before and not after.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/catalog/catalog_operator.h"
#include "platform/catalog/ndmp_backup_set.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/json_restful_client.h"
#include "platform/websvc/pool_lookup.h"
#include "platform/websvc/websocket_options.h"

namespace {

using std::chrono::milliseconds;

struct Busy_Answer {
  int status;
  int retry_after_seconds;  // 0: no Retry-After
};

// Answers each request with the next of `script`, then with `then` for
// good (200: a pool record, which is also an answer to a commit).
class Scripted_Server {
 public:
  Scripted_Server(std::vector<Busy_Answer> script, Busy_Answer then) : script_(std::move(script)), then_(then) {
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      const size_t n = asked_++;
      const Busy_Answer a = n < script_.size() ? script_[n] : then_;
      res.status = a.status;
      if (a.retry_after_seconds > 0) res.set_header("Retry-After", std::to_string(a.retry_after_seconds));
      res.set_content(R"({"uuid": "c1", "url": "file:///scripted"})", "application/json");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Scripted_Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  size_t asked() const { return asked_; }

 private:
  const std::vector<Busy_Answer> script_;
  const Busy_Answer then_;
  std::atomic<size_t> asked_{0};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

const Busy_Answer OK{200, 0};
const Busy_Answer BUSY{503, 0};
const Busy_Answer BUSY_FOR_A_SECOND{503, 1};
const Busy_Answer TOO_MANY{429, 0};

enum Caller { CLIENT, POOL_LOOKUP, CATALOG_COMMIT };

struct Busy_Case {
  const char* name;
  Caller caller;
  std::vector<Busy_Answer> script;
  Busy_Answer then;
  long caller_ms;  // the client's deadline from the call's start
  long busy_ms;    // the client's busy time
  bool succeeds;
  size_t attempts;
  long at_least_ms, below_ms;  // how long the call took
};

void PrintTo(const Busy_Case& c, std::ostream* os) { *os << c.name; }

// Small waits, so that a row takes a second or less.
Retry_Waits small_waits(long busy_ms) { return Retry_Waits{milliseconds(20), milliseconds(100), milliseconds(busy_ms)}; }

const Busy_Case BUSY_CASES[] = {
    {"busy_twice_then_served", CLIENT, {BUSY, BUSY}, OK, 0, 2000, true, 3, 20, 1000},
    {"too_many_requests_then_served", CLIENT, {TOO_MANY, TOO_MANY, TOO_MANY}, OK, 0, 2000, true, 4, 40, 1000},
    {"retry_after_honoured", CLIENT, {BUSY_FOR_A_SECOND}, OK, 0, 3000, true, 2, 1000, 1800},
    {"busy_mixed_then_served", CLIENT, {BUSY, TOO_MANY, BUSY_FOR_A_SECOND}, OK, 0, 3000, true, 4, 1000, 2000},
    // Busy for good: the call ends when its time does.
    {"busy_past_the_busy_time", CLIENT, {}, BUSY, 0, 800, false, 0, 800, 1200},
    {"busy_past_the_callers_longer_time", CLIENT, {}, BUSY, 1200, 400, false, 0, 1200, 1600},
    {"asked_to_wait_past_the_time_left", CLIENT, {}, BUSY_FOR_A_SECOND, 0, 600, false, 1, 0, 300},
    {"server_error_is_final", CLIENT, {{500, 0}}, OK, 5000, 2000, false, 1, 0, 300},
    // Every caller of the product server, with a retry time of 0.
    {"pool_lookup_busy_then_served", POOL_LOOKUP, {BUSY, TOO_MANY}, OK, 0, 0, true, 3, 0, 3000},
    {"catalog_commit_busy_then_served", CATALOG_COMMIT, {TOO_MANY, BUSY}, OK, 0, 0, true, 3, 0, 3000},
    // A commit may be repeated: the server's failure is tried again too.
    {"catalog_commit_failed_by_the_server_then_served", CATALOG_COMMIT, {{500, 0}}, OK, 0, 0, true, 2, 0, 1500},
};

class Busy_Server : public testing::TestWithParam<Busy_Case> {
 protected:
  void SetUp() override { Host_Manager::instance()->access_key("busy-key"); }
  void TearDown() override {
    Host_Manager::instance()->access_key("");
    WebSocket_Options::instance()->port(8610);
  }
};

bool call(const Busy_Case& c, int port, std::string& error) {
  switch (c.caller) {
    case CLIENT: {
      JSON_RESTful_Client client("127.0.0.1", static_cast<uint16_t>(port), false, true, 5, 5, 5, 0);
      client.retry_waits(small_waits(c.busy_ms));
      client.deadline(std::chrono::steady_clock::now() + milliseconds(c.caller_ms));
      HTTP_Request request(HTTP_METHOD_GET, "/k2/r/ndmp/host", false);
      json_spirit::Value answer;
      const bool ok = client.get(request, answer);
      error = client.error();
      return ok;
    }
    case POOL_LOOKUP: {
      Pool_Info info;
      return get_pool_info("127.0.0.1", static_cast<uint16_t>(port), false, "c1", "", info, false, 0) &&
             info.url == "file:///scripted";
    }
    case CATALOG_COMMIT: {
      WebSocket_Options::instance()->host("127.0.0.1");
      WebSocket_Options::instance()->port(static_cast<uint16_t>(port));
      WebSocket_Options::instance()->ssl(false);
      NDMP_Backup_Set set;
      set.uuid = "s1";
      set.resource_uuid = "r1";
      set.minor_resource_id = "m1";
      set.incarnation = "i1";
      set.seq = 1;
      set.vols = "[]";
      set.add_storage(Backup_Set_Storage("p1", 1));
      Catalog_Operator op(-1, 0);
      const bool ok = op.commit(set, true);
      error = op.error();
      return ok;
    }
  }
  return false;
}

TEST_P(Busy_Server, WaitedOutWithinTheCallersTime) {
  const Busy_Case& c = GetParam();
  Scripted_Server server(c.script, c.then);
  ASSERT_GT(server.port(), 0);
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = call(c, server.port(), error);
  const long took =
      static_cast<long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(ok, c.succeeds) << error;
  if (c.attempts > 0) {
    EXPECT_EQ(server.asked(), c.attempts);
  }
  EXPECT_GE(took, c.at_least_ms);
  EXPECT_LT(took, c.below_ms);
}

INSTANTIATE_TEST_SUITE_P(Rows, Busy_Server, testing::ValuesIn(BUSY_CASES),
                         [](const testing::TestParamInfo<Busy_Case>& i) { return std::string(i.param.name); });

}  // namespace
