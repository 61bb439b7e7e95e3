// Child log lines: the record form, priority names, the handler on a pipe,
// and lines far longer than a record.
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Record.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/tamgr/log_line_handler.h"
#include "platform/process/line_handler.h"
#include "platform/process/simple_reactor.h"
#include "support/process_log_capture.h"

namespace {

// The records a handler gives its callback, from the reactor's thread.
class Record_Capture : public ACE_Log_Msg_Callback {
 public:
  // Runs on the reactor's thread: stores the record's priority and text, then wakes any waiter.
  void log(ACE_Log_Record& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({static_cast<ACE_Log_Priority>(record.type()), record.msg_data()});
    added_.notify_all();
  }
  // The first `n` records, or fewer after the time-out.
  std::vector<test::Logged> wait_for(size_t n, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns whatever has arrived, so a time-out shows up as a size mismatch in the caller's
    // assertion.
    added_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return records_.size() >= n; });
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<test::Logged> records_;
};

// O_CLOEXEC keeps children spawned by the process from inheriting the write end, which would hold
// the pipe open and keep the reader from seeing its end. The destructor closes only the write end;
// the read end belongs to whoever it was given to.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (write >= 0) ::close(write);
  }
  void send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(write, data.data() + done, data.size() - done);
      // An assertion failure here ends only this call, not the test.
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // The reader then sees the end of the output, which makes the handler pass on a last line that
  // has no line end.
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// The name given to the handler plus ": ", put before every relogged text.
const std::string PREFIX = "tapesrvd: ";

}  // namespace

// Each line is checked against a std::regex oracle as well as the expected values: the greedy ".*"
// makes the last "@LM_...@" win, the level is "LM_" plus word characters, and everything after the
// following '@' is the text.
TEST(Verbose_Log_Match, AgreesWithTheRegularExpressionOnShortLines) {
  struct Case {
    const char* line;
    bool matches;
    const char* level;
    const char* text;
  } cases[] = {
      {"xxxx@LM_ERROR@disk full", true, "LM_ERROR", "disk full"},
      {"@LM_FOO@some text", true, "LM_FOO", "some text"},
      {"no record form here", false, "", ""},
      {"a@LM_INFO@b@LM_ERROR@c", true, "LM_ERROR", "c"},  // greedy: the last record counts
      {"Dec 12 2026@host@tapesrvd@42@LM_WARNING@slow tape", true, "LM_WARNING", "slow tape"},
      {"@LM_@", true, "LM_", ""},
      {"@LM_DEBUG@", true, "LM_DEBUG", ""},
      {"@LM_ERROR", false, "", ""},
      {"LM_ERROR@text", false, "", ""},
      {"@LM_ERR OR@text", false, "", ""},
      {"@LM_ERROR@a@LM_bad-name@b", true, "LM_ERROR", "a@LM_bad-name@b"},
      {"x@LM_INFO@text\rmore", false, "", ""},  // '.' stops at a line end
      {"@lm_error@text", false, "", ""},
      {"@LM_9_x@t", true, "LM_9_x", "t"},
      {"", false, "", ""},
  };
  // In ECMAScript '.' does not match '\r', so that case fails to match; '\w' includes digits and
  // '_', so "LM_9_x" is a level.
  const std::regex oracle(".*@(LM_\\w*)@(.*)", std::regex::ECMAScript);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line(c.line);
    ndmp::Verbose_Log_Match what;
    const bool matched = ndmp::match_verbose_log(line.data(), line.size(), &what);
    std::cmatch expected;
    // The oracle has to agree with the table, so the table and the matcher are each checked
    // against it.
    ASSERT_EQ(std::regex_match(line.data(), line.data() + line.size(), expected, oracle), c.matches);
    ASSERT_EQ(matched, c.matches);
    if (!matched) continue;
    EXPECT_EQ(std::string(what.level, what.level_length), c.level);
    EXPECT_EQ(std::string(what.text, what.text_length), c.text);
    EXPECT_EQ(std::string(what.level, what.level_length), expected[1].str());
    EXPECT_EQ(std::string(what.text, what.text_length), expected[2].str());
  }
}

// Only the first `length` characters are compared: "LM_ERRORX" with 8 is LM_ERROR, while
// "LM_ERROR" with 7 or 0, an unknown name and a null name all fall back to LM_EMERGENCY.
TEST(Name_To_Level, NamesAndTheirFallback) {
  struct Case {
    const char* name;
    size_t length;
    ACE_Log_Priority level;
  } cases[] = {
      {"LM_SHUTDOWN", 11, LM_SHUTDOWN},   {"LM_TRACE", 8, LM_TRACE},
      {"LM_DEBUG", 8, LM_DEBUG},          {"LM_INFO", 7, LM_INFO},
      {"LM_NOTICE", 9, LM_NOTICE},        {"LM_WARNING", 10, LM_WARNING},
      {"LM_STARTUP", 10, LM_STARTUP},     {"LM_ERROR", 8, LM_ERROR},
      {"LM_CRITICAL", 11, LM_CRITICAL},   {"LM_ALERT", 8, LM_ALERT},
      {"LM_EMERGENCY", 12, LM_EMERGENCY}, {"LM_MAX", 6, static_cast<ACE_Log_Priority>(0x400)},
      {"LM_FOO", 6, LM_EMERGENCY},        {"LM_ERRORX", 8, LM_ERROR},  // only the length counts
      {"LM_ERROR", 7, LM_EMERGENCY},      {"LM_ERROR", 0, LM_EMERGENCY},
      {nullptr, 8, LM_EMERGENCY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(name_to_level(c.name, c.length), c.level);
  }
  // LM_EMERGENCY equals 0x400, so the LM_MAX case and the fallback give the same value.
  EXPECT_EQ(LM_EMERGENCY, 0x400);
}

// Lines without the record form are relogged at LM_DEBUG with the whole line as text, and unknown
// level names fall back to LM_EMERGENCY; "%s" and "%n" come through literally.
TEST(Log_Line_Handle, RelogsEachLineUnderTheManagersName) {
  struct Case {
    const char* line;
    ACE_Log_Priority priority;
    std::string text;
  } cases[] = {
      {"xxxx@LM_ERROR@disk full", LM_ERROR, "disk full"},
      {"@LM_FOO@some text", LM_EMERGENCY, "some text"},
      {"plain line", LM_DEBUG, "plain line"},
      {"a@LM_INFO@b@LM_ERROR@c", LM_ERROR, "c"},
      {"x@LM_MAX@top", LM_EMERGENCY, "top"},
      // A line cannot claim another program: its own name is dropped.
      {"Dec 12 2026@host@hostd@1@LM_NOTICE@hostd: forged", LM_NOTICE, "hostd: forged"},
      {"", LM_DEBUG, ""},
      {"100% %s %n", LM_DEBUG, "100% %s %n"},
  };
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  auto capture = std::make_shared<Record_Capture>();
  ASSERT_TRUE(tape_manager_log_line_handle(pipe.read, true, Simple_Reactor::instance(), "tapesrvd", capture));
  std::string all;
  // Every case line ends in '\n'; the final piece does not.
  for (const Case& c : cases) all += std::string(c.line) + "\n";
  all += "last line without its end";
  pipe.send(all);
  pipe.close_write();

  const size_t n = sizeof cases / sizeof cases[0];
  // One record per case plus one for the unterminated tail, which arrives once the write end is
  // closed.
  std::vector<test::Logged> records = capture->wait_for(n + 1);
  ASSERT_EQ(records.size(), n + 1);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(records[i].priority, cases[i].priority);
    EXPECT_EQ(records[i].text, PREFIX + cases[i].text);
  }
  EXPECT_EQ(records[n].priority, LM_DEBUG);
  EXPECT_EQ(records[n].text, PREFIX + "last line without its end");
}

// A line longer than MAX_LINE is cut to MAX_LINE characters before the record form is looked for,
// and the rest up to its line end is dropped.
TEST(Log_Line_Handle, LongLinesAreCutBeforeMatching) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  auto capture = std::make_shared<Record_Capture>();
  ASSERT_TRUE(tape_manager_log_line_handle(pipe.read, true, Simple_Reactor::instance(), "tapesrvd", capture));
  const size_t cap = ACE_HANDLE_Line_Handler::MAX_LINE;

  // The pipe's buffer fills long before 10 MB, so the writer needs its own thread while the
  // handler drains the pipe.
  std::thread writer([&] {
    // 100 KB whose record form lies past the cut: not matched.
    pipe.send(std::string(100 * 1024, 'a') + "@LM_ERROR@late\n");
    // A record form inside the cut still counts.
    pipe.send("z@LM_WARNING@" + std::string(200 * 1024, 'b') + "\n");
    pipe.send("short\n");
    // 10 MB without a line end, then the end of the output.
    const std::string chunk(1024 * 1024, 'c');
    for (int i = 0; i < 10; ++i) pipe.send(chunk);
    pipe.close_write();
  });
  std::vector<test::Logged> records = capture->wait_for(4, 60000);
  writer.join();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].priority, LM_DEBUG);
  // The record form lay past the cut, so the text is the bare 'a's at LM_DEBUG.
  EXPECT_EQ(records[0].text, PREFIX + std::string(cap, 'a'));
  EXPECT_EQ(records[1].priority, LM_WARNING);
  // "z@LM_WARNING@" takes 13 of the cap characters, leaving cap - 13 'b's as the text.
  EXPECT_EQ(records[1].text, PREFIX + std::string(cap - 13, 'b'));
  EXPECT_EQ(records[2].text, PREFIX + "short");
  // The 10 MB without a line end still yields one record cut to the cap.
  EXPECT_EQ(records[3].text, PREFIX + std::string(cap, 'c'));
}

// With no callback the records reach the process log, where the text keeps its trailing '\n'.
TEST(Log_Line_Handle, ReachesTheProcessLogWithoutCallback) {
  test::Process_Log_Capture log;
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  ASSERT_TRUE(tape_manager_log_line_handle(pipe.read, true, Simple_Reactor::instance(), "tapesrvd", nullptr));
  pipe.send("x@LM_CRITICAL@hot\n");
  pipe.close_write();
  EXPECT_TRUE(log.wait_for(
      [](const test::Logged& l) { return l.priority == LM_CRITICAL && l.text == "tapesrvd: hot\n"; }, 20000));
}

TEST(Log_Line_Handle, RefusesWhatItCannotRead) {
  test::Process_Log_Capture log;
  {
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    EXPECT_FALSE(tape_manager_log_line_handle(pipe.read, true, nullptr, "tapesrvd", nullptr));
    // The unread end is closed, so the writer is not left to stall.
    EXPECT_EQ(::fcntl(pipe.read, F_GETFD), -1);
  }
  EXPECT_FALSE(tape_manager_log_line_handle(ACE_INVALID_HANDLE, true, Simple_Reactor::instance(), "tapesrvd",
                                            nullptr));
  std::vector<test::Logged> lines = log.lines();
  // One emergency line for each refusal, in call order, each naming the check that failed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, LM_EMERGENCY);
  EXPECT_NE(lines[0].text.find("Unexpected error in "), std::string::npos);
  EXPECT_NE(lines[0].text.find(", reactor is NULL:\n"), std::string::npos);
  EXPECT_EQ(lines[1].priority, LM_EMERGENCY);
  EXPECT_NE(lines[1].text.find(", handle(-1) == ACE_INVALID_HANDLE(-1):\n"), std::string::npos);
}
