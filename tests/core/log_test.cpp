// The log sink: what reaches ACE's log, the elapsed-time stamps read from an
// injected clock, and lines from several threads at once.
#include <gtest/gtest.h>

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/core/ndmlog.h"

namespace {

// One ACE record: its priority and message text.
struct Ace_Line {
  ACE_UINT32 priority;
  std::string text;
};

// Keeps every ACE record in memory instead of printing it.
class Capture_Backend : public ACE_Log_Msg_Backend {
 public:
  int open(const ACE_TCHAR*) override { return 0; }
  int reset() override { return 0; }
  int close() override { return 0; }
  // Threads log at once, so the list is guarded.
  ssize_t log(ACE_Log_Record& record) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back({record.type(), record.msg_data()});
    return 0;
  }
  // Returns a copy taken under the lock.
  std::vector<Ace_Line> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<Ace_Line> lines_;
};

// Microseconds since the epoch. It is atomic because ThreadsLogAtOnce advances it from several
// threads.
std::atomic<int64_t> fake_now_us{0};
int64_t fake_clock() { return fake_now_us.load(); }

const int64_t EPOCH_US = 1700000000LL * 1000000;  // any wall-clock reading

class Log_Test : public testing::Test {
 protected:
  void SetUp() override {
    old_backend_ = ACE_Log_Msg::msg_backend(&backend_);
    // CUSTOM routes records to the installed backend, and STDERR is cleared so nothing is printed.
    ACE_LOG_MSG->set_flags(ACE_Log_Msg::CUSTOM);
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
    fake_now_us = EPOCH_US;
    ndmlog_set_clock(fake_clock);
    init_ndmlog(&log_);
  }
  void TearDown() override {
    ndmlog_set_clock(nullptr);
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::CUSTOM);
    ACE_LOG_MSG->set_flags(ACE_Log_Msg::STDERR);
    ACE_Log_Msg::msg_backend(old_backend_);
  }
  // The text of the only line logged so far.
  std::string only_line() {
    std::vector<Ace_Line> lines = backend_.lines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines.back().text;
  }

  Capture_Backend backend_;
  ACE_Log_Msg_Backend* old_backend_ = nullptr;
  ndmlog log_;
};

struct Stamp_Case {
  int64_t after_us;
  const char* stamp;
};

// The stamp is H:MM:SS.mmm with milliseconds truncated, so 999 us is .000. For example, 3725500000
// us is 3725.5 s, or 1:02:05.500. Hours grow without bound: 25 days is 600 hours. A clock that
// runs backwards stamps zero.
const Stamp_Case stamp_cases[] = {
    {0, "0:00:00.000"},
    {999, "0:00:00.000"},
    {1000, "0:00:00.001"},
    {3725500000LL, "1:02:05.500"},
    {24LL * 3600 * 1000000 + 1000, "24:00:00.001"},   // hours are not limited to a day
    {25LL * 86400 * 1000000 + 1000, "600:00:00.001"},  // past 2^31 milliseconds
    {30LL * 86400 * 1000000, "720:00:00.000"},
    {-5000000, "0:00:00.000"},  // the clock went back
};

TEST_F(Log_Test, StampIsTimeSinceFirstLine) {
  for (const Stamp_Case& c : stamp_cases) {
    SCOPED_TRACE(c.stamp);
    // Setting the clock again restarts the count, so the first stamp after it reads zero.
    ndmlog_set_clock(fake_clock);
    fake_now_us = EPOCH_US;
    EXPECT_STREQ(ndmlog_time_stamp(), "0:00:00.000");
    fake_now_us = EPOCH_US + c.after_us;
    EXPECT_STREQ(ndmlog_time_stamp(), c.stamp);
  }
}

TEST_F(Log_Test, LineCarriesStampOfItsTime) {
  // The first line sets the zero point, so it reads 0:00:00.000.
  ndm_logf(&log_, "DMA_SESS", 1, "started");  // the first line starts the clock
  fake_now_us = EPOCH_US + 3725500000LL;
  ndm_ace_logf(&log_, "DMA_SESS", LM_INFO, "later");
  std::vector<Ace_Line> lines = backend_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "DMA_SESS 0:00:00.000 started\n");
  EXPECT_EQ(lines[1].text, "DMA_SESS 1:02:05.500 later\n");
}

struct Tag_Case {
  const char* tag;
  const char* line;
};

const Tag_Case tag_cases[] = {
    {"DE", "DE   0:00:00.000 m\n"},
    {"#TS", "#TS  0:00:00.000 m\n"},
    {"ABCD", "ABCD 0:00:00.000 m\n"},
    {"SERVER_SESS", "SERVER_SESS 0:00:00.000 m\n"},
    {"", "     0:00:00.000 m\n"},
    {nullptr, "???  0:00:00.000 m\n"},
    {"0123456789012345678901234567890123456789", "0123456789012345678901234567890 0:00:00.000 m\n"},
};

TEST_F(Log_Test, TagPaddedToFourAndCutAt31) {
  for (const Tag_Case& c : tag_cases) {
    SCOPED_TRACE(c.line);
    Capture_Backend fresh;
    ACE_Log_Msg::msg_backend(&fresh);
    ndm_logf(&log_, c.tag, 0, "m");
    std::vector<Ace_Line> lines = fresh.lines();
    ACE_Log_Msg::msg_backend(&backend_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.line);
  }
}

struct Priority_Case {
  bool numeric;
  int level;
  ACE_Log_Priority priority;
  ACE_Log_Priority logged;
};

// Through ndm_logf a numeric level is logged as LM_INFO. ndm_ace_logf passes its ACE priority
// through.
const Priority_Case priority_cases[] = {
    {true, 0, LM_ERROR, LM_INFO},
    {true, 9, LM_ERROR, LM_INFO},  // a numeric level always goes out as information
    {false, 0, LM_ERROR, LM_ERROR},
    {false, 0, LM_DEBUG, LM_DEBUG},
    {false, 0, LM_WARNING, LM_WARNING},
};

TEST_F(Log_Test, PriorityOfDeliveredLine) {
  for (const Priority_Case& c : priority_cases) {
    if (c.numeric)
      ndm_logf(&log_, "T", c.level, "x");
    else
      ndm_ace_logf(&log_, "T", c.priority, "x");
  }
  std::vector<Ace_Line> lines = backend_.lines();
  ASSERT_EQ(lines.size(), sizeof priority_cases / sizeof priority_cases[0]);
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].priority, priority_cases[i].logged);
}

TEST_F(Log_Test, MessageTextIsNotAFormat) {
  // The message is formatted once. The "%s" and "%n" inside the argument reach the line as plain
  // text.
  ndm_logf(&log_, "DE", 0, "%s=%s", "NAME", "100%s %n done");
  EXPECT_EQ(only_line(), "DE   0:00:00.000 NAME=100%s %n done\n");
}

// A deliver callback that keeps what it is handed.
std::string delivered;
int delivered_level = -1;
void keep_line(ndmlog*, const char*, int level, const char* msg) {
  delivered = msg;
  delivered_level = level;
}

struct Length_Case {
  size_t length;
  size_t kept;
};

// Text longer than 2047 characters is cut to 2047 on both paths.
const Length_Case length_cases[] = {{0, 0}, {2047, 2047}, {2048, 2047}, {10000, 2047}};

TEST_F(Log_Test, LongMessagesCutAt2047) {
  // An ndmlog holding only keep_line sends ndm_logf to that callback and not to ACE.
  ndmlog keeper = {keep_line, nullptr};
  for (const Length_Case& c : length_cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    ndm_logf(&keeper, "DHf", 4, "%s", text.c_str());
    EXPECT_EQ(delivered, std::string(c.kept, 'x'));
    EXPECT_EQ(delivered_level, 4);

    Capture_Backend fresh;
    ACE_Log_Msg::msg_backend(&fresh);
    ndm_ace_logf(&log_, "DHf", LM_INFO, "%s", text.c_str());
    ACE_Log_Msg::msg_backend(&backend_);
    std::vector<Ace_Line> lines = fresh.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "DHf  0:00:00.000 " + std::string(c.kept, 'x') + "\n");
  }
}

// A zeroed ndmlog and a null pointer drop every line. With only the deliver callback set,
// ndm_ace_logf drops its line while ndm_logf delivers.
TEST_F(Log_Test, MissingCallbackDropsLine) {
  ndmlog none;
  memset(&none, 0, sizeof none);  // as a zeroed session parameter leaves it
  ndm_logf(&none, "DE", 0, "a=%d", 1);
  ndm_ace_logf(&none, "DE", LM_ERROR, "a=%d", 1);

  delivered.clear();
  ndmlog deliver_only = {keep_line, nullptr};
  ndm_ace_logf(&deliver_only, "DE", LM_ERROR, "dropped");
  ndm_logf(&deliver_only, "DE", 0, "kept");
  ndm_logf(nullptr, "DE", 0, "no log");

  EXPECT_EQ(delivered, "kept");
  EXPECT_TRUE(backend_.lines().empty());
}

// Eight threads each log 300 lines, alternating the two functions. Each thread has its own ndmlog
// and all share the clock. The clock gains 1 ms per line, 2400 ms in all, so every stamp stays
// under ten seconds.
TEST_F(Log_Test, ThreadsLogAtOnce) {
  const int n_threads = 8;
  const int n_lines = 300;
  std::atomic<bool> go{false};
  std::vector<std::vector<std::string>> stamps(n_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < n_threads; t++)
    threads.emplace_back([&, t] {
      ndmlog own;
      init_ndmlog(&own);
      std::string tag = "T" + std::to_string(t);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < n_lines; i++) {
        fake_now_us += 1000;
        if (i % 2)
          ndm_logf(&own, tag.c_str(), 5, "thread %d line %d", t, i);
        else
          ndm_ace_logf(&own, tag.c_str(), LM_INFO, "thread %d line %d", t, i);
        stamps[t].push_back(ndmlog_time_stamp());
      }
    });
  go = true;
  for (std::thread& th : threads) th.join();

  const std::regex stamp_shape(R"(0:00:\d\d\.\d\d\d)");
  for (const std::vector<std::string>& own : stamps)
    for (const std::string& stamp : own) EXPECT_TRUE(std::regex_match(stamp, stamp_shape)) << stamp;

  std::vector<Ace_Line> lines = backend_.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(n_threads * n_lines));
  std::vector<int> next(n_threads, 0);
  // "T0" is padded to four, then a space, so three blanks follow the digit. A line that matches
  // whole was not mixed with another.
  const std::regex shape(R"(T(\d)   0:00:\d\d\.\d\d\d thread (\d) line (\d+)\n)");
  for (const Ace_Line& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line.text, m, shape)) << line.text;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), t);
    // Lines from different threads may interleave, but each thread's own lines keep their order.
    EXPECT_EQ(std::stoi(m[3]), next[t]++);  // each thread's lines in its order
  }
}

}  // namespace
