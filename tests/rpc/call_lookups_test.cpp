// A call's name lookup ends with the call: its caller's departure and the
// method's stop give it up, and a late answer starts nothing.
#include "platform/rpc/call_lookups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "dns_stand_in.h"
#include "support/wait_until.h"

namespace {

// The channel of one call, whose caller can leave.
class Test_Channel : public JSON_RPC_Channel {
 public:
  // Drops every message and reports 0.
  int send(const JSON_RPC_Object&) override { return 0; }
  // Closing also drops a registered abandonment callback, so a later leave() calls nothing.
  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    on_gone_ = nullptr;
  }
  // Before leave() the callback is kept, unless the channel is already closed; after leave() it
  // runs at once. It runs outside the lock, so it may call close() on this channel without
  // deadlocking on the non-recursive mutex.
  void when_abandoned(std::function<void()> gone) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!left_) {
        if (!closed_) on_gone_ = std::move(gone);
        return;
      }
    }
    gone();
  }
  const std::string& caller() const override { return caller_; }

  // swap empties `on_gone_`, so a callback runs at most once; it is called after the lock is
  // released, for the same reason as in when_abandoned.
  void leave() {
    std::function<void()> gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      left_ = true;
      gone.swap(on_gone_);
    }
    if (gone) gone();
  }
  // Read under the mutex that close() takes.
  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  // mutable so that the const closed() can lock it.
  mutable std::mutex mutex_;
  const std::string caller_ = "10.0.0.1";
  bool closed_ = false;
  bool left_ = false;
  std::function<void()> on_gone_;
};

// How a case ends: ANSWERED lets the lookup run its course, CALLER_LEFT and STOPPED call leave()
// or stop() just after find(), and STOPPED_BEFORE calls stop() before find().
enum Ending { ANSWERED, CALLER_LEFT, STOPPED, STOPPED_BEFORE };

struct Ending_Case {
  const char* name;
  const char* host;
  Ending ending;
  std::string then;    // what `then` heard ("found ADDRESS", "failed WHY"); empty: not called
  std::string refused; // what `refuse` said; empty: not called
  bool closed;         // the channel closed by the lookups themselves
};

void PrintTo(const Ending_Case& c, std::ostream* os) { *os << c.name; }

// Only late.test is in the server's table, answered 300 ms late; localhost is expected from
// elsewhere, and nobody.test is not found.
const Ending_Case ENDING_CASES[] = {
    {"late_answer_waited_for", "late.test", ANSWERED, "found 10.0.0.7", "", false},
    {"hosts_file_name", "localhost", ANSWERED, "found 127.0.0.1", "", false},
    {"unknown_name", "nobody.test", ANSWERED, "failed no such host", "", false},
    {"caller_left_before_the_answer", "late.test", CALLER_LEFT, "", "", true},
    {"stop_before_the_answer", "late.test", STOPPED, "", "Server stopping", false},
    {"lookup_after_a_stop", "localhost", STOPPED_BEFORE, "", "Server stopping", false},
};

class Call_Lookup_End : public testing::TestWithParam<Ending_Case> {};

TEST_P(Call_Lookup_End, EndsWithItsCall) {
  const Ending_Case& c = GetParam();
  test::Dns_Stand_In::Answers table;
  table.addresses["late.test"] = {"10.0.0.7"};
  // The delay lets leave() and stop() land before the answer; the 600 ms sleep below waits past
  // it.
  table.delay = std::chrono::milliseconds(300);
  test::Dns_Stand_In server(table);
  ASSERT_TRUE(server.start());
  Name_Resolver::Settings settings;
  // The resolver asks only this test's server.
  settings.servers = server.servers();
  Name_Resolver resolver(settings);
  Call_Lookups lookups(resolver);
  auto channel = std::make_shared<Test_Channel>();

  // Guards `then` and `refused`, which the callbacks write and the test reads after the sleep.
  std::mutex mutex;
  std::string then, refused;
  if (c.ending == STOPPED_BEFORE) lookups.stop();
  lookups.find(
      channel, c.host,
      [&](bool found, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        then = (found ? "found " : "failed ") + text;
      },
      [&](const char* why) {
        std::lock_guard<std::mutex> lock(mutex);
        refused = why;
      });
  if (c.ending == CALLER_LEFT) channel->leave();
  if (c.ending == STOPPED) lookups.stop();
  // Past the late answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(then, c.then);
  EXPECT_EQ(refused, c.refused);
  // Only the caller's departure is expected to close the channel.
  EXPECT_EQ(channel->closed(), c.closed);
}

INSTANTIATE_TEST_SUITE_P(Endings, Call_Lookup_End, testing::ValuesIn(ENDING_CASES),
                         [](const testing::TestParamInfo<Ending_Case>& i) { return std::string(i.param.name); });

}  // namespace
