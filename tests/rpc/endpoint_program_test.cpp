// The endpoint program: its command line, its configuration file and its
// end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/stored_password_key.h"
#include "platform/json_value/json_value.h"
#include "platform/runtime/string_cipher.h"
#include "platform/net/guarded_http_server.h"
#include "platform/rpc/json_rpc_handler.h"
#include "reopening_flood.h"
#include "rpc_client.h"
#include "slow_clients.h"
#include "support/hostile_http.h"
#include "support/ndmp_data_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

const int GENEROUS_MS = 10000;

std::string write_config(const test::Temp_Dir& dir, const std::string& text) {
  std::string path = dir.file("endpoint.conf");
  std::ofstream(path) << text;
  return path;
}

const char* const QUERY_METHODS[] = {"ndmp.fs_info", "ndmp.butype_info", "ndmp.host_info"};

// A call of `method` naming `service`.
std::string query_call(const test::Ndmp_Data_Service& service, int id, const char* method = "ndmp.host_info") {
  const test::Data_Service_Config& c = service.config();
  json_spirit::Object params{
      {"address", c.address},
      {"port", service.port()},
      {"auth_type", "md5"},
      {"username", c.account},
      {"password", encrypt_string(c.password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH)}};
  std::string body;
  EXPECT_TRUE(json_spirit::generate_json(
      json_spirit::Object{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", id}}, body));
  return body;
}

TEST(Endpoint_Program, ServesTheConfiguredMethodsUntilSigterm) {
  test::Temp_Dir dir;
  std::string config = write_config(dir, std::string("# the filer's host\nndmp.host_info ") + TAPEAGENT_LIBRARY +
                                             " _make_JSON_RPC_NDMP_Host_Info_Handler threads=2\n");
  test::Data_Service_Config filer;
  filer.highest_version = 3;
  test::Ndmp_Data_Service service(filer);
  ASSERT_TRUE(service.start());

  // Its standard output joins its standard error, where the test reads.
  test::Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2", JSONRPC_ENDPOINT_PROGRAM, "-l", "127.0.0.1", config});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_stderr("listening on 127.0.0.1:", GENEROUS_MS));
  ASSERT_TRUE(child.wait_for_stderr("\n", GENEROUS_MS));
  const std::string& out = child.stderr_text();
  int port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));

  test::Rpc_Answer a = test::post_rpc(port, query_call(service, 1), 10);
  ASSERT_TRUE(a.received);
  ASSERT_EQ(a.reply.type(), json_spirit::obj_type) << a.body;
  const json_spirit::Object& result = json_spirit::object_get_obj_or_throw(a.reply.get_obj(), "result");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(result, "hostname"), "filer1");
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(result, "protocol_version"), 3);

  EXPECT_EQ(child.stop(SIGTERM, GENEROUS_MS), 0);
}

// The port the started program says it listens on; a fatal failure when
// it says none.
int listening_port(test::Child& child) {
  int port = -1;
  [&] {
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_stderr("listening on 127.0.0.1:", GENEROUS_MS));
    ASSERT_TRUE(child.wait_for_stderr("\n", GENEROUS_MS));
    const std::string& out = child.stderr_text();
    port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));
  }();
  return port;
}

// The program's listener takes its limits from -o: slow clients, more
// than its workers, neither hold it nor keep another peer out.
TEST(Endpoint_Program, SlowClientsAreCutByTheLimitsGiven) {
  test::Temp_Dir dir;
  std::string config = write_config(dir, std::string("ndmp.fs_info ") + TAPEAGENT_LIBRARY +
                                             " _make_JSON_RPC_NDMP_FSInfo_Handler threads=1 queue=0\n");
  const int request_limit_ms = 1500;
  const size_t per_peer = 2;
  test::Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2", JSONRPC_ENDPOINT_PROGRAM, "-o",
                     "request_time_limit_ms=" + std::to_string(request_limit_ms), "-o",
                     "connections_per_peer=" + std::to_string(per_peer), config});
  int port = -1;
  ASSERT_NO_FATAL_FAILURE(port = listening_port(child));

  std::vector<long> held;
  test::expect_normal_answer(test::call_among_slow_clients(port, test::NORMAL_CALL, held));
  test::expect_cut(held, request_limit_ms, per_peer);
  EXPECT_EQ(child.stop(SIGTERM, GENEROUS_MS), 0);
}

// A quarter of the descriptors the programs below may open are connections.
const int descriptor_limit = 256;

// The program limited to `descriptors` descriptors, with `options` and the
// configuration `config`. Its standard output comes where the test reads
// its standard error; what it logs goes to a file in `dir`, so that a
// flood's log never fills a pipe nobody reads.
std::unique_ptr<test::Child> program_under_limit(const test::Temp_Dir& dir, int descriptors, const std::string& config,
                                                 const std::vector<std::string>& options) {
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\" 1>&2 2>" +
                                    dir.file("endpoint.log"),
                                JSONRPC_ENDPOINT_PROGRAM};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(write_config(dir, config));
  return std::unique_ptr<test::Child>(new test::Child(argv));
}

// The program with one worker and no queue for fs_info, limited to
// `descriptor_limit` descriptors, a long request time and `options`.
std::unique_ptr<test::Child> limited_program(const test::Temp_Dir& dir, const std::vector<std::string>& options) {
  std::vector<std::string> all{"-o", "request_time_limit_ms=60000"};
  all.insert(all.end(), options.begin(), options.end());
  return program_under_limit(dir, descriptor_limit,
                             std::string("ndmp.fs_info ") + TAPEAGENT_LIBRARY +
                                 " _make_JSON_RPC_NDMP_FSInfo_Handler threads=1 queue=0\n",
                             all);
}

// Forty addresses hold as many slow connections as they can, more than the
// program's descriptors allow, and keep opening more. The program counts
// each at its accept and cuts or refuses the rest at once: its descriptors
// stay well under its limit, and a peer of another address is served while
// the flood still holds its connections (their deadline is far off).
TEST(Endpoint_Program, ManyAddressesOfSlowClientsNeitherStarveNorExhaustIt) {
  test::Temp_Dir dir;
  const size_t per_peer = 8;
  std::unique_ptr<test::Child> program = limited_program(dir, {"-o", "connections_per_peer=" + std::to_string(per_peer)});
  test::Child& child = *program;
  int port = -1;
  ASSERT_NO_FATAL_FAILURE(port = listening_port(child));

  std::vector<std::string> peers;
  for (int i = 2; i <= 41; ++i) peers.push_back("127.0.0." + std::to_string(i));
  test::Address_Flood flood(port, peers, per_peer + 2);
  int peak = 0;
  std::atomic<bool> flooding{true};
  std::thread driver([&] {
    while (flooding) {
      flood.step();
      peak = std::max(peak, static_cast<int>(test::descriptor_count(child.pid())));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood takes every place
  const auto asked = std::chrono::steady_clock::now();
  test::Raw_Answer a = test::post_from("127.0.0.77", port, test::NORMAL_CALL, GENEROUS_MS);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  flooding = false;
  driver.join();
  std::printf("served after %lld ms; peak descriptors %d of %d; %zu flood connections ended by the server\n",
              static_cast<long long>(waited), peak, descriptor_limit, flood.ended());

  test::expect_normal_answer(a);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, descriptor_limit / 2) << "the flood held the program's descriptors";
  EXPECT_GT(flood.ended(), 0u) << "nothing was refused";
  EXPECT_EQ(child.stop(SIGTERM, GENEROUS_MS), 0);
}

// Strangers at more addresses than the program holds connections, one idle
// connection each: a newcomer from yet another address takes the place of
// the oldest, rather than being refused while shares are even.
TEST(Endpoint_Program, StrangersAtEveryAddressGiveWay) {
  test::Temp_Dir dir;
  std::unique_ptr<test::Child> program = limited_program(dir, {});
  test::Child& child = *program;
  int port = -1;
  ASSERT_NO_FATAL_FAILURE(port = listening_port(child));

  std::vector<std::unique_ptr<test::Idle_Crowd>> strangers;
  for (int i = 100; i < 100 + descriptor_limit / 4 + 6; ++i)
    strangers.push_back(std::make_unique<test::Idle_Crowd>(port, 1, ("127.0.0." + std::to_string(i)).c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // they take their places
  test::expect_normal_answer(test::post_from("127.0.0.77", port, test::NORMAL_CALL, GENEROUS_MS));
  EXPECT_EQ(child.stop(SIGTERM, GENEROUS_MS), 0);
}

// Ten thousand short connections, each with a call its method answers,
// leave the program no bigger than a few MiB, and its descriptors as
// they were.
TEST(Endpoint_Program, TenThousandShortConnectionsLeaveNoGrowth) {
  const int connections = 10000;
  const int callers = 4;
  test::Temp_Dir dir;
  // Under the address sanitizer freed memory waits in quarantine, hundreds
  // of MiB of it: without one, what grows is what the program keeps.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = (sanitizer ? std::string(sanitizer) + ":" : std::string()) +
                              "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  test::Scoped_Env no_quarantine("ASAN_OPTIONS", options.c_str());
  std::unique_ptr<test::Child> program = limited_program(dir, {});
  test::Child& child = *program;
  int port = -1;
  ASSERT_NO_FATAL_FAILURE(port = listening_port(child));
  auto exchange = [&](int count) {
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
      threads.emplace_back([&, t] {
        const std::string source = "127.0.3." + std::to_string(t + 1);
        for (int i = 0; i < count / callers; ++i)
          if (test::post_from(source.c_str(), port, test::NORMAL_CALL, GENEROUS_MS).status == 200) ++answered;
      });
    for (auto& t : threads) t.join();
    return answered.load();
  };
  ASSERT_EQ(exchange(connections / 10), connections / 10);  // its pools and caches take their size
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_before = test::rss_kib(child.pid());
  const long descriptors_before = test::descriptor_count(child.pid());
  ASSERT_GT(rss_before, 0);

  EXPECT_EQ(exchange(connections), connections);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long grown = test::rss_kib(child.pid()) - rss_before;
  std::printf("resident size grew by %ld KiB over %d connections\n", grown, connections);
  EXPECT_LT(grown, 4 * 1024);
  EXPECT_TRUE(test::wait_until([&] { return test::descriptor_count(child.pid()) <= descriptors_before; }, GENEROUS_MS))
      << "descriptors: " << test::descriptor_count(child.pid()) << ", before " << descriptors_before;
  EXPECT_EQ(child.stop(SIGTERM, GENEROUS_MS), 0);
}

// ---------------------------------------------------------------- what the methods hold fits in the door

// The three query methods with the endpoint's defaults.
std::string query_config() {
  std::string config;
  for (const char* m : {"ndmp.fs_info _make_JSON_RPC_NDMP_FSInfo_Handler",
                        "ndmp.butype_info _make_JSON_RPC_NDMP_Backup_Type_Handler",
                        "ndmp.host_info _make_JSON_RPC_NDMP_Host_Info_Handler"}) {
    const std::string line = m;
    const size_t blank = line.find(' ');
    config += line.substr(0, blank) + " " + TAPEAGENT_LIBRARY + line.substr(blank) + "\n";
  }
  return config;
}

enum class Attack {
  HUNG_HOSTS,   // as many hung filer hosts as a method withstands, each called more than each method holds
  SLOW_BODIES,  // heads that promise a body never sent, more than the door holds
};

struct Door_Case {
  const char* name;
  int descriptors;
  Attack attack;
};

void PrintTo(const Door_Case& c, std::ostream* os) { *os << c.name; }

const Door_Case DOOR_CASES[] = {
    {"hung_hosts_at_256", 256, Attack::HUNG_HOSTS},
    {"hung_hosts_at_1024", 1024, Attack::HUNG_HOSTS},
    {"slow_bodies_at_256", 256, Attack::SLOW_BODIES},
    {"slow_bodies_at_1024", 1024, Attack::SLOW_BODIES},
};

// Calls of each hung host at once, of each method: as many as the method
// would hold, its share and its line.
const int CALLS_PER_HUNG_HOST_AND_METHOD =
    JSON_RPC_Thread_Handler::DEFAULT_THREADS / 2 + JSON_RPC_Thread_Handler::DEFAULT_LINE;
// How soon a closed connection of the flood is opened again: a call
// answered busy is tried again a little later, a silent body at once.
const int HUNG_REOPEN_MS = 1000;
const int SLOW_REOPEN_MS = 300;
const int ATTACK_MS = 4000;
const size_t FLOOD_ADDRESSES = 40;
const int PROMPT_MS = 1000;

class Full_Door : public testing::TestWithParam<Door_Case> {};

// Strangers keep more connections at the program than it holds, with
// calls its methods hold (at hung filers) or with bodies they never send.
// The methods hold no more than fits in the door with room to spare, and
// a silent body is given up: a fresh caller's call to a good filer is
// answered within a second throughout. Once the strangers leave, the
// program's threads and descriptors go back to where they were.
TEST_P(Full_Door, AFreshCallerIsAnsweredWithinASecond) {
  const Door_Case& c = GetParam();
  test::Temp_Dir dir;
  test::Data_Service_Config good_config;
  good_config.highest_version = 4;
  test::Ndmp_Data_Service good(good_config);
  ASSERT_TRUE(good.start());
  // Only the listener's idle workers end sooner, for a short test.
  std::unique_ptr<test::Child> program =
      program_under_limit(dir, c.descriptors, query_config(), {"-o", "worker_idle_ms=1000"});
  test::Child& child = *program;
  int port = -1;
  ASSERT_NO_FATAL_FAILURE(port = listening_port(child));
  // What a call starts for good is there before; the workers it started
  // have ended.
  ASSERT_EQ(test::post_from("127.0.0.200", port, query_call(good, 0), GENEROUS_MS).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(JSON_RPC_Thread_Handler::WORKER_IDLE_MS + 1500));
  const long threads_before = test::thread_count(child.pid());
  const long descriptors_before = test::descriptor_count(child.pid());

  std::vector<std::unique_ptr<test::Ndmp_Data_Service>> hung;
  std::vector<std::string> requests;
  if (c.attack == Attack::HUNG_HOSTS) {
    const size_t threads = JSON_RPC_Thread_Handler::DEFAULT_THREADS;
    const size_t workers = JSON_RPC_Thread_Handler::worker_bound(threads, static_cast<size_t>(c.descriptors));
    for (size_t h = 0; h < (workers - threads) / (threads / 2); ++h) {
      test::Data_Service_Config config;
      config.address = "127.0.1." + std::to_string(h + 1);
      config.silence = test::Data_Service_Silence::AT_ACCEPT;
      hung.push_back(std::make_unique<test::Ndmp_Data_Service>(config));
      ASSERT_TRUE(hung.back()->start());
      for (const char* method : QUERY_METHODS)
        for (int i = 0; i < CALLS_PER_HUNG_HOST_AND_METHOD; ++i)
          requests.push_back(test::post_request(query_call(*hung.back(), i, method)));
    }
  } else {
    const size_t door = Guarded_HTTP_Server::connections_for(static_cast<size_t>(c.descriptors));
    for (size_t i = 0; i < door + door / 4; ++i)
      requests.push_back(
          "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
  }
  // Within each address's bound of connections, and at many addresses:
  // every one of them is a caller with a turn of its own.
  const size_t addresses = std::max<size_t>(requests.size() / 30 + 1, FLOOD_ADDRESSES);
  std::vector<test::Reopening_Flood::Connection_Plan> plans;
  for (size_t i = 0; i < requests.size(); ++i)
    plans.push_back({"127.0.2." + std::to_string(1 + i % addresses), requests[i]});
  test::Reopening_Flood flood(port, plans, c.attack == Attack::HUNG_HOSTS ? HUNG_REOPEN_MS : SLOW_REOPEN_MS);
  // Measured from the flood's start: while the hung hosts' calls hold the
  // method's threads before they stall, and once they have. Each host
  // serves its share of each method, and those calls have stalled, within
  // a bounded wait.
  const int shares = JSON_RPC_Thread_Handler::DEFAULT_THREADS / 2 * 3;
  const auto all_placed = [&] {
    return std::all_of(hung.begin(), hung.end(), [&](const std::unique_ptr<test::Ndmp_Data_Service>& h) {
      return h->connections_accepted() >= shares;
    });
  };
  const auto flood_start = std::chrono::steady_clock::now();
  const auto give_up = flood_start + std::chrono::milliseconds(2 * GENEROUS_MS);
  auto stalled = std::chrono::steady_clock::time_point::max();  // by then every hung call has stalled
  long worst = 0;
  long peak = 0;  // descriptors
  int asked = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (stalled == std::chrono::steady_clock::time_point::max() && all_placed())
      stalled = now + Call_Queue_Policy::Limits().stall + std::chrono::milliseconds(300);
    if ((now >= flood_start + std::chrono::milliseconds(ATTACK_MS) && now >= stalled) || now >= give_up) break;
    const std::string source = "127.0.0." + std::to_string(200 + asked % 50);
    const auto start = std::chrono::steady_clock::now();
    const test::Raw_Answer a = test::post_from(source.c_str(), port, query_call(good, asked), GENEROUS_MS);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    worst = std::max(worst, ms);
    peak = std::max(peak, test::descriptor_count(child.pid()));
    EXPECT_TRUE(a.received && a.reply.type() == json_spirit::obj_type &&
                json_spirit::object_get_value(a.reply.get_obj(), "result"))
        << "call " << asked << ": status " << a.status << " " << json_spirit::JSON_Dump(a.reply);
    EXPECT_LT(ms, PROMPT_MS) << "call " << asked << ", " << (start - flood_start) / std::chrono::milliseconds(1)
                             << " ms into the flood";
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(stalled, std::chrono::steady_clock::time_point::max()) << "the hung hosts' calls were not all placed";
  flood.end();
  if (HasFailure()) {
    std::ifstream log(dir.file("endpoint.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::printf("the program's log ends:\n%s\n", text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
  }
  std::printf("%d fresh calls, the slowest answered in %ld ms; the flood's connections ended %zu times, %zu of "
              "them with 503; peak descriptors %ld of %d\n",
              asked, worst, flood.ended(), flood.refused(), peak, c.descriptors);

  EXPECT_TRUE(test::wait_until([&] { return test::thread_count(child.pid()) <= threads_before; }, GENEROUS_MS))
      << "threads: " << test::thread_count(child.pid()) << ", before " << threads_before;
  EXPECT_TRUE(
      test::wait_until([&] { return test::descriptor_count(child.pid()) <= descriptors_before; }, GENEROUS_MS))
      << "descriptors: " << test::descriptor_count(child.pid()) << ", before " << descriptors_before;
  EXPECT_EQ(child.stop(SIGTERM, GENEROUS_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Full_Door, testing::ValuesIn(DOOR_CASES),
                         [](const testing::TestParamInfo<Door_Case>& i) { return std::string(i.param.name); });

struct Start_Case {
  const char* name;
  std::vector<std::string> args;  // "CONFIG" stands for the file of `config`
  const char* config;
  int status;
  const char* says;
};

void PrintTo(const Start_Case& c, std::ostream* os) { *os << c.name; }

const Start_Case START_CASES[] = {
    {"no_config_argument", {}, "", 2, "usage:"},
    {"port_not_a_number", {"-p", "http", "CONFIG"}, "", 2, "usage:"},
    {"port_too_large", {"-p", "65536", "CONFIG"}, "", 2, "usage:"},
    {"limit_unknown", {"-o", "threads=2", "CONFIG"}, "", 2, "usage:"},
    {"missing_config", {"/nonexistent/endpoint.conf"}, "", 1, "cannot open /nonexistent/endpoint.conf"},
    {"short_line", {"CONFIG"}, "ndmp.fs_info\n", 1, "line 1: expected"},
    {"missing_library", {"CONFIG"}, "m /nonexistent/lib.so _make_X\n", 1, "m: /nonexistent/lib.so"},
    {"address_not_local", {"-l", "192.0.2.1", "CONFIG"}, "", 1, "cannot listen on 192.0.2.1:0"},
};

class Endpoint_Start : public testing::TestWithParam<Start_Case> {};

TEST_P(Endpoint_Start, RefusesWithAReason) {
  const Start_Case& c = GetParam();
  test::Temp_Dir dir;
  std::string config = write_config(dir, c.config);
  std::vector<std::string> argv = {JSONRPC_ENDPOINT_PROGRAM};
  for (const std::string& a : c.args) argv.push_back(a == "CONFIG" ? config : a);
  test::Run_Result r = test::run_command(argv, GENEROUS_MS, true);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, c.status);
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, Endpoint_Start, testing::ValuesIn(START_CASES),
                         [](const testing::TestParamInfo<Start_Case>& i) { return std::string(i.param.name); });

}  // namespace
