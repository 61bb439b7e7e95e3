// The endpoint program against a name server that never answers, with the
// query methods' defaults, under a low descriptor limit: hung names cost
// only the calls that name them, are bounded per caller and in all, pass
// names of the hosts file and addresses by, and never hold a stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/stored_password_key.h"
#include "dns_stand_in.h"
#include "platform/json_value/json_value.h"
#include "platform/rpc/name_resolver.h"
#include "platform/runtime/string_cipher.h"
#include "raw_http_client.h"
#include "support/hostile_http.h"
#include "support/ndmp_data_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

typedef std::chrono::steady_clock Clock;

const int GENEROUS_MS = 10000;
const char BUSY[] = "Server busy, try again later";

long ms_since(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A filer that answers, and the host_info calls that name it.
class Good_Filer {
 public:
  bool start() {
    config_.highest_version = 3;
    service_.reset(new test::Ndmp_Data_Service(config_));
    return service_->start();
  }
  // A call naming the filer as `address` (or any host, at its port).
  std::string call(const std::string& address) const {
    json_spirit::Object params{{"address", address},
                               {"port", service_->port()},
                               {"auth_type", "md5"},
                               {"username", config_.account},
                               {"password", encrypt_string(config_.password, common::STORED_PASSWORD_KEY,
                                                           common::STORED_PASSWORD_KEY_LENGTH)}};
    std::string body;
    json_spirit::generate_json(
        json_spirit::Object{{"jsonrpc", "2.0"}, {"method", "ndmp.host_info"}, {"params", params}, {"id", 1}}, body);
    return body;
  }

 private:
  test::Data_Service_Config config_;
  std::unique_ptr<test::Ndmp_Data_Service> service_;
};

// The error message of an answer; empty when it is none.
std::string error_of(const test::Raw_Answer& a) {
  if (a.reply.type() != json_spirit::obj_type) return std::string();
  const json_spirit::Value* error = json_spirit::object_get_value(a.reply.get_obj(), "error");
  if (!error || error->type() != json_spirit::obj_type) return std::string();
  const std::string* message = json_spirit::object_get_str(error->get_obj(), "message");
  return message ? *message : std::string();
}

bool answered_by_filer(const test::Raw_Answer& a) {
  if (!a.received || a.reply.type() != json_spirit::obj_type) return false;
  const json_spirit::Value* result = json_spirit::object_get_value(a.reply.get_obj(), "result");
  if (!result || result->type() != json_spirit::obj_type) return false;
  const std::string* host = json_spirit::object_get_str(result->get_obj(), "hostname");
  return host && *host == "filer1";
}

// The endpoint program serving ndmp.host_info with `handler_args` (none:
// the defaults), under `descriptors`, asking the name servers `servers`.
class Endpoint_Program {
 public:
  Endpoint_Program(int descriptors, const std::string& servers, const std::string& handler_args,
                   const std::vector<std::string>& options = {}) {
    const std::string config = dir_.file("endpoint.conf");
    std::ofstream(config) << "ndmp.host_info " << TAPEAGENT_LIBRARY << " _make_JSON_RPC_NDMP_Host_Info_Handler "
                          << handler_args << "\n";
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\" 1>&2",
                                  JSONRPC_ENDPOINT_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(config);
    child_.reset(new test::Child(argv, false, {std::string(Name_Resolver::NAME_SERVERS_ENV) + "=" + servers}));
  }

  // The port it listens on; -1 when it says none.
  int start() {
    if (!child_->started() || !child_->wait_for_stderr("listening on 127.0.0.1:", GENEROUS_MS) ||
        !child_->wait_for_stderr("\n", GENEROUS_MS))
      return -1;
    const std::string& out = child_->stderr_text();
    return std::stoi(out.substr(out.find("127.0.0.1:") + 10));
  }
  test::Child& child() { return *child_; }

 private:
  test::Temp_Dir dir_;
  std::unique_ptr<test::Child> child_;
};

// Callers that sent a call naming a hung name and wait for its answer.
class Held_Calls {
 public:
  ~Held_Calls() {
    for (int fd : fds_) close(fd);
  }
  // `count` calls from `source`, naming names no other call names.
  void send(const Good_Filer& filer, int port, const std::string& source, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const int fd = test::connect_from(source.c_str(), port);
      if (fd < 0) continue;
      if (test::send_all(fd, test::post_request(filer.call("hung" + std::to_string(next_++) + ".test"))))
        fds_.push_back(fd);
      else
        close(fd);
    }
  }
  size_t size() const { return fds_.size(); }
  // The answers they got within `timeout_ms`.
  std::vector<test::Raw_Answer> answers(int timeout_ms) {
    std::vector<test::Raw_Answer> got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (int fd : fds_)
      got.push_back(test::read_answer(fd, static_cast<int>(std::max<long>(1, -ms_since(end)))));
    fds_.clear();
    return got;
  }

 private:
  std::vector<int> fds_;
  size_t next_ = 0;
};

// A call from `source` that must be answered within a second: its answer,
// and how long it took.
test::Raw_Answer timed_call(const std::string& source, int port, const std::string& body, long& took_ms) {
  const auto start = Clock::now();
  test::Raw_Answer a = test::post_from(source.c_str(), port, body, GENEROUS_MS);
  took_ms = ms_since(start);
  return a;
}

struct Limit_Case {
  const char* name;
  int descriptors;
  size_t per_caller;  // lookups in flight, as the README gives them
  size_t total;
  std::string handler_args;
};

void PrintTo(const Limit_Case& c, std::ostream* os) { *os << c.name; }

const Limit_Case LIMIT_CASES[] = {
    {"at_256_descriptors", 256, 4, 32, ""},
    {"at_1024_descriptors", 1024, 16, 128, ""},
    {"at_1024_descriptors_without_a_call_time_limit", 1024, 16, 128, "call_time_limit_ms=-1"},
};

// A silent name server and a good filer.
class Hung_Names : public testing::TestWithParam<Limit_Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(silent.start());
    ASSERT_TRUE(filer.start());
  }

  test::Dns_Stand_In silent;
  Good_Filer filer;
};

// Thousands of calls naming names that nobody answers, from callers that
// hang up at once: a call to a good filer by its address is answered
// within a second throughout and after, and the program's threads and
// descriptors come back to where they were.
TEST_P(Hung_Names, CallersThatHangUpLeaveNothingBehind) {
  const Limit_Case& c = GetParam();
  // Idle HTTP workers end sooner than by default, for the count below.
  Endpoint_Program program(c.descriptors, silent.servers(), c.handler_args, {"-o", "worker_idle_ms=1000"});
  const int port = program.start();
  ASSERT_GT(port, 0);
  const pid_t pid = program.child().pid();
  // Its last threads start after it says where it listens.
  long threads_before = test::thread_count(pid);
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long now = test::thread_count(pid);
    if (now == threads_before) break;
    threads_before = now;
  }
  const long descriptors_before = test::descriptor_count(pid);

  std::atomic<bool> flooding{true};
  std::atomic<long> worst_ms{0};
  std::atomic<int> good{0}, bad{0}, door_refused{0};
  std::thread good_caller([&] {
    while (flooding) {
      long took = 0;
      const test::Raw_Answer a = timed_call("127.0.0.77", port, filer.call("127.0.0.1"), took);
      // The door keeps room for a fresh caller however the flood fills it.
      if (a.received && a.status == 503)
        ++door_refused;
      else
        (answered_by_filer(a) ? good : bad)++;
      worst_ms = std::max<long>(worst_ms, took);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const int calls = 3000;
  for (int i = 0; i < calls; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i % 50);
    const int fd = test::connect_from(source.c_str(), port);
    if (fd < 0) continue;
    test::send_all(fd, test::post_request(filer.call("gone" + std::to_string(i) + ".test")));
    close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  flooding = false;
  good_caller.join();
  long after_ms = 0;
  EXPECT_TRUE(answered_by_filer(timed_call("127.0.0.78", port, filer.call("127.0.0.1"), after_ms)));
  std::printf("good caller: %d answered, %d not, %d refused by the listener, worst %ld ms, %ld ms after; "
              "name server asked %zu times\n",
              good.load(), bad.load(), door_refused.load(), worst_ms.load(), after_ms, silent.queries());
  EXPECT_GT(good, 0);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(door_refused, 0);
  EXPECT_LT(worst_ms, 1000);
  EXPECT_LT(after_ms, 1000);
  // The queries end with their tries; idle workers with their idle time.
  EXPECT_TRUE(test::wait_until([&] { return test::thread_count(pid) <= threads_before; }, 15000))
      << "threads " << test::thread_count(pid) << ", before " << threads_before;
  EXPECT_TRUE(test::wait_until([&] { return test::descriptor_count(pid) <= descriptors_before; }, 15000))
      << "descriptors " << test::descriptor_count(pid) << ", before " << descriptors_before;
  EXPECT_EQ(program.child().stop(SIGTERM, GENEROUS_MS), 0);
}

// Callers that wait on hung names, up to the bounds: one more from a
// caller at its bound, or from anyone once all are taken, is answered
// busy at once; a call naming a good filer by a hosts file name or by
// its address is answered within a second; and a stop ends the program
// within two seconds, its waiting callers told so.
TEST_P(Hung_Names, BoundedAndNeverInTheWay) {
  const Limit_Case& c = GetParam();
  Endpoint_Program program(c.descriptors, silent.servers(), c.handler_args);
  const int port = program.start();
  ASSERT_GT(port, 0);

  Held_Calls held;
  held.send(filer, port, "127.0.2.1", c.per_caller);
  ASSERT_TRUE(test::wait_until([&] { return silent.names() >= c.per_caller; }, GENEROUS_MS));
  long took = 0;
  test::Raw_Answer a = timed_call("127.0.2.1", port, filer.call("one-more.test"), took);
  EXPECT_EQ(error_of(a), BUSY) << "a caller at its bound";
  EXPECT_LT(took, 1000);

  for (size_t caller = 2; held.size() < c.total; ++caller)
    held.send(filer, port, "127.0.2." + std::to_string(caller), std::min(c.per_caller, c.total - held.size()));
  ASSERT_TRUE(test::wait_until([&] { return silent.names() >= c.total; }, GENEROUS_MS))
      << silent.names() << " of " << c.total;
  a = timed_call("127.0.3.1", port, filer.call("newcomer.test"), took);
  EXPECT_EQ(error_of(a), BUSY) << "a newcomer with all lookups taken";
  EXPECT_LT(took, 1000);

  for (const char* address : {"localhost", "127.0.0.1"}) {
    a = timed_call("127.0.3.2", port, filer.call(address), took);
    EXPECT_TRUE(answered_by_filer(a)) << address << ": " << error_of(a);
    EXPECT_LT(took, 1000) << address;
  }

  const auto stop = Clock::now();
  EXPECT_EQ(program.child().stop(SIGTERM, GENEROUS_MS), 0);
  EXPECT_LT(ms_since(stop), 2000);
  size_t stopping = 0;
  for (const test::Raw_Answer& w : held.answers(1000)) stopping += error_of(w) == "Server stopping";
  EXPECT_GT(stopping, 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, Hung_Names, testing::ValuesIn(LIMIT_CASES),
                         [](const testing::TestParamInfo<Limit_Case>& i) { return std::string(i.param.name); });

// A name the name server answers differently each time is looked up once
// for its call: the call connects to the address it was counted against,
// not to where a second lookup would lead.
TEST(Name_Lookup, TheCallConnectsToTheAddressItWasCountedAgainst) {
  test::Dns_Stand_In::Answers table;
  table.addresses["moving.test"] = {"127.0.0.1", "127.0.0.2"};
  test::Dns_Stand_In server(table);
  ASSERT_TRUE(server.start());
  Good_Filer filer;
  ASSERT_TRUE(filer.start());
  Endpoint_Program program(1024, server.servers(), "");
  const int port = program.start();
  ASSERT_GT(port, 0);
  test::Raw_Answer a = test::post_from("127.0.0.1", port, filer.call("moving.test"), GENEROUS_MS);
  EXPECT_TRUE(answered_by_filer(a)) << error_of(a);
  EXPECT_EQ(server.queries(), 1u);
  EXPECT_EQ(program.child().stop(SIGTERM, GENEROUS_MS), 0);
}

}  // namespace
