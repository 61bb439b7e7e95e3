// The thread wrapper: start hand-over, running state, refusal of a second
// body, detached runs that outlive the wrapper, and bodies that misbehave.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "brt/thread_helper.h"

namespace {

using namespace std::chrono_literals;

const long JOINABLE = THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED;
const long DETACHED = THR_NEW_LWP | THR_DETACHED | THR_INHERIT_SCHED;

// A one-shot signal with a bounded wait.
class Latch {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ACE log lines of the calling thread, kept for the test to read.
class Log_Capture {
 public:
  Log_Capture() {
    ACE_LOG_MSG->msg_ostream(&out_, 0);
    ACE_LOG_MSG->set_flags(ACE_Log_Msg::OSTREAM);
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
  }
  ~Log_Capture() {
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::OSTREAM);
    ACE_LOG_MSG->set_flags(ACE_Log_Msg::STDERR);
    ACE_LOG_MSG->msg_ostream(nullptr, 0);
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

struct Counter {
  std::atomic<int>* n;
  void bump() { ++*n; }
};

// A body that holds until the test lets it go.
struct Gate {
  Latch entered, release;
  std::atomic<int> runs{0};
  void run() {
    ++runs;
    entered.open();
    release.wait();
  }
};

TEST(Thread_Helper, RunningWhileTheBodyRunsThenJoined) {
  Gate gate;
  Thread_Helper h(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
  EXPECT_FALSE(h.exists());
  EXPECT_FALSE(h.running());

  ASSERT_GE(h.spawn(&Gate::run, &gate), 0);
  ASSERT_TRUE(gate.entered.wait());
  EXPECT_TRUE(h.exists());
  EXPECT_TRUE(h.running());

  gate.release.open();
  EXPECT_TRUE(eventually([&] { return !h.running(); }));
  EXPECT_TRUE(h.exists());  // finished, not yet joined
  h.join();
  EXPECT_FALSE(h.exists());
  EXPECT_EQ(gate.runs, 1);
}

TEST(Thread_Helper, SecondSpawnWhileRunningIsRefused) {
  Gate gate;
  Thread_Helper h(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
  ASSERT_GE(h.spawn(&Gate::run, &gate), 0);
  ASSERT_TRUE(gate.entered.wait());

  {
    Log_Capture log;
    EXPECT_EQ(h.spawn(&Gate::run, &gate), -1);
    EXPECT_EQ(log.text(), "");
  }
  {
    Log_Capture log;
    EXPECT_EQ(h.spawn(), -1);
    EXPECT_NE(log.text().find("already_running is true"), std::string::npos) << log.text();
  }
  EXPECT_TRUE(h.running());
  gate.release.open();
  h.join();
  EXPECT_EQ(gate.runs, 1);
}

TEST(Thread_Helper, JoinWithoutThreadDoesNothing) {
  Thread_Helper h(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
  h.join();
  h.join();
  EXPECT_FALSE(h.exists());
}

// The body's bound arguments live in the wrapper only until spawn returns:
// destroying a detached wrapper at once must leave the thread its own copy
// (the sanitizer build reports a read of the freed wrapper).
TEST(Thread_Helper, DetachedBodyOutlivesItsWrapper) {
  struct Sink {
    Latch done;
    std::string got;
    void take(const std::string& s) {
      got = s;
      done.open();
    }
  };
  for (int i = 0; i < 50; ++i) {
    Sink sink;
    auto* h = new Thread_Helper(DETACHED, ACE_DEFAULT_THREAD_PRIORITY);
    std::string text = "run " + std::to_string(i) + std::string(64, 'x');
    ASSERT_GE(h->spawn(&Sink::take, &sink, text), 0);
    EXPECT_FALSE(h->exists());
    EXPECT_FALSE(h->running());
    delete h;
    ASSERT_TRUE(sink.done.wait());
    EXPECT_EQ(sink.got, text);
  }
}

// A joinable body may end its own wrapper: neither spawn nor the thread
// entry touches the wrapper once the body may run (the sanitizer build
// reports a use of the freed wrapper), and the wrapper, destroyed on its own
// thread, does not wait for itself.
TEST(Thread_Helper, JoinableBodyDestroysItsWrapper) {
  struct Owner {
    Thread_Helper* h = nullptr;
    Latch done;
    void run() {
      delete h;
      done.open();
    }
  };
  for (int i = 0; i < 50; ++i) {
    Owner owner;
    owner.h = new Thread_Helper(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
    ASSERT_GE(owner.h->spawn(&Owner::run, &owner), 0) << "run " << i;
    ASSERT_TRUE(owner.done.wait()) << "run " << i;
  }
}

TEST(Thread_Helper, ManySpawnJoinCycles) {
  std::atomic<int> count{0};
  Counter counter{&count};
  Thread_Helper h(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
  for (int i = 0; i < 300; ++i) {
    ASSERT_GE(h.spawn(&Counter::bump, &counter), 0) << "cycle " << i;
    if (i % 2) h.join();
    else ASSERT_TRUE(eventually([&] { return !h.running(); }));  // reaped by the next spawn
  }
  h.join();
  EXPECT_EQ(count, 300);
}

// Records the id of every thread it starts.
class Tid_Recorder : public Thread_Helper {
 public:
  Tid_Recorder() : Thread_Helper(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY) {}
  void handle_starting() override { last = ACE_OS::thr_self(); }
  ACE_thread_t last = ACE_OS::NULL_thread;
};

// A second spawn() after the body ended reaps the first thread instead of
// forgetting it unjoined.
TEST(Thread_Helper, SpawnAfterFinishedBodyJoinsTheOldThread) {
  std::atomic<int> count{0};
  Counter counter{&count};
  Tid_Recorder h;
  ASSERT_GE(h.spawn(&Counter::bump, &counter), 0);
  ACE_thread_t first = h.last;
  ASSERT_TRUE(eventually([&] { return !h.running(); }));

  ASSERT_GE(h.spawn(), 0);  // same body again
  h.join();
  EXPECT_EQ(count, 2);
  // Already reaped: the thread manager no longer knows the first thread.
  EXPECT_EQ(ACE_Thread_Manager::instance()->join(first, nullptr), -1);
}

struct Bad_Body {
  static void throws_runtime() { throw std::runtime_error("body failed"); }
  static void throws_int() { throw 7; }
};

TEST(Thread_Helper, ThrowingOrEmptyBodyEndsOnlyItsThread) {
  struct Case {
    const char* name;
    void (*body)();
  } cases[] = {
      {"std::exception", &Bad_Body::throws_runtime},
      {"other exception", &Bad_Body::throws_int},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thread_Helper h(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
    ASSERT_GE(h.spawn(c.body), 0);
    h.join();
    EXPECT_FALSE(h.running());
  }

  Thread_Helper empty(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY);
  ASSERT_GE(empty.spawn(), 0);
  empty.join();
  EXPECT_FALSE(empty.running());

  Thread_Helper empty_detached(DETACHED, ACE_DEFAULT_THREAD_PRIORITY);
  EXPECT_GE(empty_detached.spawn(), 0);
}

// The hand-over still completes when the new thread cannot take the body.
TEST(Thread_Helper, FailedStartIsReportedAndReaped) {
  struct Refuser : Thread_Helper {
    Refuser() : Thread_Helper(JOINABLE, ACE_DEFAULT_THREAD_PRIORITY) {}
    void handle_starting() override { throw std::runtime_error("no start"); }
  } h;
  std::atomic<int> count{0};
  Counter counter{&count};
  EXPECT_EQ(h.spawn(&Counter::bump, &counter), -1);
  EXPECT_FALSE(h.exists());
  EXPECT_FALSE(h.running());
  EXPECT_EQ(count, 0);
}

// Without CAP_SYS_NICE a real-time thread cannot be created.
class No_Sys_Nice {
 public:
  No_Sys_Nice() {
    syscall(SYS_capget, &hdr_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &hdr_, lowered);
  }
  ~No_Sys_Nice() { syscall(SYS_capset, &hdr_, saved_); }

 private:
  __user_cap_header_struct hdr_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

TEST(Thread_Helper, FailedSpawnLeavesNoThread) {
  std::atomic<int> count{0};
  Counter counter{&count};
  Thread_Helper h(THR_NEW_LWP | THR_JOINABLE | THR_EXPLICIT_SCHED | THR_SCHED_FIFO, 10);
  {
    No_Sys_Nice guard;
    EXPECT_EQ(h.spawn(&Counter::bump, &counter), -1);
  }
  EXPECT_FALSE(h.exists());
  EXPECT_FALSE(h.running());
  EXPECT_EQ(count, 0);
}

}  // namespace
