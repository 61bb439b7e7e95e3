// A method's handler around its workers, without the endpoint: fini serves
// every call it took, and the process's descriptor limit bounds the
// workers it starts.
#include "platform/rpc/json_rpc_handler.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json_value/json_value.h"
#include "support/wait_until.h"

namespace {

const int WAIT_MS = 5000;

// Keeps what the handler did with one call.
class Recording_Channel : public JSON_RPC_Channel {
 public:
  int send(const JSON_RPC_Object& obj) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = obj.type() == JSON_RPC_Object::TYPE_ERROR ? obj.error_message() : "result";
    return 0;
  }
  void close() override { closed_ = true; }
  bool closed() const { return closed_; }
  std::string reply() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reply_;
  }

 private:
  mutable std::mutex mutex_;
  std::string reply_;  // empty: none
  std::atomic<bool> closed_{false};
};

struct Test_Call {
  std::shared_ptr<Recording_Channel> channel = std::make_shared<Recording_Channel>();
  std::shared_ptr<JSON_RPC_Object> obj = std::make_shared<JSON_RPC_Object>();
};

Test_Call request(int id) {
  Test_Call call;
  json_spirit::Value value;
  EXPECT_TRUE(json_spirit::parse_json(R"({"jsonrpc":"2.0","method":"m","id":)" + std::to_string(id) + "}", value));
  std::string why;
  EXPECT_TRUE(call.obj->read_call(value, &why)) << why;
  return call;
}

int handle(JSON_RPC_Handler& handler, const Test_Call& call) { return handler.handle(call.channel, call.obj); }

int init(JSON_RPC_Handler& handler, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return handler.init(static_cast<int>(argv.size()), argv.data());
}

// Holds its first call until opened; answers the others at once.
class Gated_Handler : public JSON_RPC_Thread_Handler {
 public:
  ~Gated_Handler() override { fini(); }
  void open() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    open_ = true;
    gate_changed_.notify_all();
  }
  bool holding() const {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    return holding_;
  }

 protected:
  int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) override {
    {
      std::unique_lock<std::mutex> lock(gate_mutex_);
      if (!held_one_) {
        held_one_ = holding_ = true;
        gate_changed_.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [this] { return open_; });
        holding_ = false;
      }
    }
    return channel.send(JSON_RPC_Response(obj));
  }

 private:
  mutable std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool held_one_ = false, holding_ = false, open_ = false;
};

// fini with calls still queued behind a busy worker: that worker, free
// again, serves them, and every call taken is answered and closed.
TEST(Thread_Handler_Fini, ServesEveryQueuedCall) {
  Gated_Handler handler;
  ASSERT_EQ(init(handler, {"threads=1", "stall_ms=600000"}), 0);
  std::vector<Test_Call> taken = {request(1)};
  ASSERT_EQ(handle(handler, taken[0]), 0);
  ASSERT_TRUE(test::wait_until([&] { return handler.holding(); }, WAIT_MS));
  for (int id = 2; id <= 3; ++id) {
    taken.push_back(request(id));
    ASSERT_EQ(handle(handler, taken.back()), 0);
  }

  std::atomic<bool> finished{false};
  std::thread finishing([&] {
    handler.fini();
    finished = true;
  });
  // fini has begun once a call is refused; those taken before are queued.
  int id = 100;
  const bool refusing = test::wait_until(
      [&] {
        Test_Call probe = request(++id);
        handle(handler, probe);
        if (probe.channel->reply() == "Server stopping") return true;
        taken.push_back(probe);
        return false;
      },
      WAIT_MS);
  handler.open();
  const bool ended = test::wait_until([&] { return finished.load(); }, WAIT_MS);
  // A fini that hangs on a lost call is let go, for the test to end.
  if (!ended) handler.stop_calls();
  finishing.join();
  EXPECT_TRUE(refusing);
  EXPECT_TRUE(ended) << "fini did not return";
  for (const Test_Call& call : taken) {
    const int64_t n = call.obj->id().get_int64();
    EXPECT_EQ(call.channel->reply(), "result") << "call " << n;
    EXPECT_TRUE(call.channel->closed()) << "call " << n;
  }
}

// Holds every call until its cancel descriptor turns readable, counting
// how many it serves at once; each call has a target of its own, so that
// only the bound on workers limits them.
class Holding_Handler : public JSON_RPC_Thread_Handler {
 public:
  ~Holding_Handler() override { fini(); }
  int most_at_once() const { return most_; }

 protected:
  bool call_target(const JSON_RPC_Object& obj, std::chrono::steady_clock::time_point, std::string& target,
                   std::string&) const override {
    target = "host" + std::to_string(obj.id().get_int64());
    return true;
  }
  int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) override {
    const int now = ++serving_;
    for (int most = most_; now > most && !most_.compare_exchange_weak(most, now);) {
    }
    pollfd p{call_cancel_fd(), POLLIN, 0};
    poll(&p, 1, WAIT_MS);
    --serving_;
    return channel.send(JSON_RPC_Response(obj));
  }

 private:
  std::atomic<int> serving_{0}, most_{0};
};

// Each worker holds a timer and a filer's connection: under a soft limit
// of 256 descriptors a method starts 16 workers, however many of its calls
// stall.
TEST(Thread_Handler_Workers, BoundedByTheSoftDescriptorLimit) {
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  if (was.rlim_max != RLIM_INFINITY && was.rlim_max < 256) GTEST_SKIP() << "hard descriptor limit below 256";
  const int expected_workers = 16;  // one for every 16 descriptors
  Holding_Handler handler;
  rlimit low = was;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int rc = init(handler, {"threads=4", "stall_ms=10"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_EQ(rc, 0);

  std::vector<Test_Call> calls;
  for (int id = 1; id <= 3 * expected_workers; ++id) {
    calls.push_back(request(id));
    ASSERT_EQ(handle(handler, calls.back()), 0);
  }
  EXPECT_TRUE(test::wait_until([&] { return handler.most_at_once() >= expected_workers; }, WAIT_MS));
  // Thirty stalls later, no more have started.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(handler.most_at_once(), expected_workers);

  handler.stop_calls();
  handler.fini();
  for (const Test_Call& call : calls) EXPECT_TRUE(call.channel->closed());
}

}  // namespace
