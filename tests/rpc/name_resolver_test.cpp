// The resolver: what it answers at once, what it asks the name service,
// and its bounds on lookups in flight.
#include "platform/rpc/name_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dns_stand_in.h"
#include "support/wait_until.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Short tries, so that a silent name server's lookups end within a test.
Name_Resolver::Settings quick(const test::Dns_Stand_In& server, size_t per_caller = 4, size_t total = 8) {
  Name_Resolver::Settings s;
  s.servers = server.servers();
  s.try_ms = 150;
  s.tries = 1;
  s.per_caller = per_caller;
  s.total = total;
  return s;
}

struct Answer_Case {
  const char* name;
  std::string host;
  bool silent;  // the name server never answers
  bool found;
  std::string text;  // the address, or the start of why there is none
  bool asks;         // the name server is asked
  const char* servers = nullptr;  // the setting, when not the stand-in
};

void PrintTo(const Answer_Case& c, std::ostream* os) { *os << c.name; }

const Answer_Case ANSWER_CASES[] = {
    {"dotted_quad", "10.1.2.3", true, true, "10.1.2.3", false},
    {"short_form", "127.1", true, true, "127.0.0.1", false},
    {"hosts_file_name", "localhost", true, true, "127.0.0.1", false},
    {"hosts_file_name_in_capitals", "LocalHost", true, true, "127.0.0.1", false},
    {"name_the_server_knows", "filer.test", false, true, "10.9.8.7", true},
    {"name_the_server_does_not_know", "nobody.test", false, false, "no such host", true},
    {"silent_server", "filer.test", true, false, "no answer from the name service in time", true},
    {"empty_name", "", true, false, "not a host name", false},
    {"name_with_a_nul", std::string("filer\0.test", 11), true, false, "not a host name", false},
    {"name_too_long", std::string(1100, 'a'), true, false, "not a host name", false},
    {"hosts_file_name_with_unusable_servers", "localhost", true, true, "127.0.0.1", false, "not a server"},
    {"name_with_unusable_servers", "filer.test", true, false, "no name service: name servers 'not a server'", false,
     "not a server"},
};

class Resolver_Answer : public testing::TestWithParam<Answer_Case> {};

// Addresses and names of the hosts file never reach the name server;
// other names get its answer, or its silence, within the tries.
TEST_P(Resolver_Answer, AnswersAsTheNameServiceDoes) {
  const Answer_Case& c = GetParam();
  test::Dns_Stand_In::Answers table;
  table.addresses["filer.test"] = {"10.9.8.7"};
  std::unique_ptr<test::Dns_Stand_In> server(c.silent ? new test::Dns_Stand_In : new test::Dns_Stand_In(table));
  ASSERT_TRUE(server->start());
  Name_Resolver::Settings settings = quick(*server);
  if (c.servers) settings.servers = c.servers;
  Name_Resolver resolver(settings);
  std::string text;
  const auto start = Clock::now();
  EXPECT_EQ(resolver.find_by(c.host, "caller", start + std::chrono::seconds(5), text), c.found) << text;
  EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
  EXPECT_EQ(server->queries() > 0, c.asks);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(resolver.in_flight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Names, Resolver_Answer, testing::ValuesIn(ANSWER_CASES),
                         [](const testing::TestParamInfo<Answer_Case>& i) { return std::string(i.param.name); });

// Starts a lookup of a name the silent server holds: its outcome.
Name_Resolver::Outcome start_hung(Name_Resolver& resolver, const std::string& caller,
                                  std::vector<std::shared_ptr<Name_Resolver::Query>>& queries,
                                  std::atomic<int>* ended = nullptr) {
  std::shared_ptr<Name_Resolver::Query> q;
  std::string text;
  const auto outcome = resolver.find(
      "hung" + std::to_string(queries.size()) + ".test", caller,
      [ended](bool, const std::string&) {
        if (ended) ++*ended;
      },
      q, text);
  if (q) queries.push_back(q);
  return outcome;
}

struct Bound_Case {
  const char* name;
  std::vector<std::string> callers;  // of the lookups in flight, in order
  std::string next;                  // the caller of one more
  Name_Resolver::Outcome outcome;
};

void PrintTo(const Bound_Case& c, std::ostream* os) { *os << c.name; }

const Bound_Case BOUND_CASES[] = {
    {"under_both_bounds", {"a", "a", "a", "b"}, "a", Name_Resolver::STARTED},
    {"caller_at_its_bound", {"a", "a", "a", "a"}, "a", Name_Resolver::BUSY},
    {"another_caller_beside_one_at_its_bound", {"a", "a", "a", "a"}, "b", Name_Resolver::STARTED},
    {"all_at_the_total_bound", {"a", "a", "a", "a", "b", "b", "c", "d"}, "e", Name_Resolver::BUSY},
};

class Resolver_Bound : public testing::TestWithParam<Bound_Case> {};

// Four lookups per caller and eight in all (given up or not): beyond
// either the lookup is refused at once, without asking the server; an
// address or a hosts file name is still answered.
TEST_P(Resolver_Bound, RefusesBeyondEitherBound) {
  const Bound_Case& c = GetParam();
  test::Dns_Stand_In server;
  ASSERT_TRUE(server.start());
  Name_Resolver::Settings settings = quick(server);
  settings.try_ms = 5000;  // none ends during the test
  Name_Resolver resolver(settings);
  std::vector<std::shared_ptr<Name_Resolver::Query>> queries;
  for (const std::string& caller : c.callers) ASSERT_EQ(start_hung(resolver, caller, queries), Name_Resolver::STARTED);
  // Given up, a query still counts: the name server may still answer it.
  ASSERT_TRUE(resolver.give_up(queries.front()));
  ASSERT_TRUE(test::wait_until([&] { return server.queries() >= c.callers.size(); }, 5000));
  const size_t asked = server.queries();
  const auto start = Clock::now();
  EXPECT_EQ(start_hung(resolver, c.next, queries), c.outcome);
  std::shared_ptr<Name_Resolver::Query> none;
  std::string text;
  EXPECT_EQ(resolver.find("localhost", c.next, nullptr, none, text), Name_Resolver::FOUND);
  EXPECT_EQ(resolver.find("192.0.2.1", c.next, nullptr, none, text), Name_Resolver::FOUND);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  if (c.outcome == Name_Resolver::BUSY) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.queries(), asked);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, Resolver_Bound, testing::ValuesIn(BOUND_CASES),
                         [](const testing::TestParamInfo<Bound_Case>& i) { return std::string(i.param.name); });

// A query the server does not answer ends with its tries, given up or
// not: its place is free again, and only the one not given up hears of it.
TEST(Resolver, SilentQueriesEndWithTheirTriesAndFreeTheirPlaces) {
  test::Dns_Stand_In server;
  ASSERT_TRUE(server.start());
  Name_Resolver resolver(quick(server, 2, 8));
  std::vector<std::shared_ptr<Name_Resolver::Query>> queries;
  std::atomic<int> ended{0};
  ASSERT_EQ(start_hung(resolver, "a", queries, &ended), Name_Resolver::STARTED);
  ASSERT_EQ(start_hung(resolver, "a", queries, &ended), Name_Resolver::STARTED);
  ASSERT_EQ(start_hung(resolver, "a", queries, &ended), Name_Resolver::BUSY);
  EXPECT_TRUE(resolver.give_up(queries[0]));
  EXPECT_TRUE(test::wait_until([&] { return resolver.in_flight() == 0; }, 3000)) << resolver.in_flight();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(resolver.give_up(queries[1]));  // it ended first
  EXPECT_EQ(start_hung(resolver, "a", queries, &ended), Name_Resolver::STARTED);
}

// The answer a name had when it was looked up is the one the caller
// keeps: the server's next answer for it is another.
TEST(Resolver, EachLookupAsksAgain) {
  test::Dns_Stand_In::Answers table;
  table.addresses["moving.test"] = {"10.0.0.1", "10.0.0.2"};
  test::Dns_Stand_In server(table);
  ASSERT_TRUE(server.start());
  Name_Resolver resolver(quick(server));
  std::string first, second;
  ASSERT_TRUE(resolver.find_by("moving.test", "a", Clock::now() + std::chrono::seconds(5), first)) << first;
  ASSERT_TRUE(resolver.find_by("moving.test", "a", Clock::now() + std::chrono::seconds(5), second)) << second;
  EXPECT_EQ(first, "10.0.0.1");
  EXPECT_EQ(second, "10.0.0.2");
}

// A resolver that ends with lookups in flight ends them, and a late answer
// never reaches a caller that gave up.
TEST(Resolver, EndsItsLookupsWhenItEnds) {
  test::Dns_Stand_In::Answers table;
  table.addresses["late.test"] = {"10.0.0.1"};
  table.delay = std::chrono::milliseconds(300);
  test::Dns_Stand_In server(table);
  ASSERT_TRUE(server.start());
  std::atomic<int> heard{0};
  std::atomic<int> gone_heard{0};
  {
    Name_Resolver::Settings settings = quick(server);
    settings.try_ms = 5000;  // the answers come within the try
    Name_Resolver resolver(settings);
    std::shared_ptr<Name_Resolver::Query> kept, dropped;
    std::string text;
    ASSERT_EQ(resolver.find("late.test", "a", [&](bool, const std::string&) { ++gone_heard; }, dropped, text),
              Name_Resolver::STARTED);
    ASSERT_TRUE(resolver.give_up(dropped));
    ASSERT_EQ(resolver.find("late.test", "a", [&](bool found, const std::string&) { heard += found ? 10 : 1; }, kept,
                            text),
              Name_Resolver::STARTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the late answers come
    EXPECT_EQ(heard, 10);
    ASSERT_EQ(resolver.find("late.test", "a", [&](bool found, const std::string&) { heard += found ? 10 : 1; }, kept,
                            text),
              Name_Resolver::STARTED);
  }
  EXPECT_EQ(heard, 11);  // the last one ended unanswered
  EXPECT_EQ(gone_heard, 0);
}

}  // namespace

namespace {

struct Descriptor_Case {
  const char* name;
  size_t descriptors;
  size_t per_caller;
  size_t total;
};

void PrintTo(const Descriptor_Case& c, std::ostream* os) { *os << c.name; }

// The figures the README gives.
const Descriptor_Case DESCRIPTOR_CASES[] = {
    {"unknown", 0, 32, 256},     {"at_64", 64, 2, 8},         {"at_256", 256, 4, 32},
    {"at_1024", 1024, 16, 128}, {"at_2048", 2048, 32, 256}, {"at_65536", 65536, 32, 256},
};

class Resolver_Bounds_For : public testing::TestWithParam<Descriptor_Case> {};

TEST_P(Resolver_Bounds_For, FollowTheDescriptorLimit) {
  const Descriptor_Case& c = GetParam();
  Name_Resolver::Settings s;
  s.bound_for(c.descriptors);
  EXPECT_EQ(s.per_caller, c.per_caller);
  EXPECT_EQ(s.total, c.total);
}

INSTANTIATE_TEST_SUITE_P(Limits, Resolver_Bounds_For, testing::ValuesIn(DESCRIPTOR_CASES),
                         [](const testing::TestParamInfo<Descriptor_Case>& i) { return std::string(i.param.name); });

}  // namespace
