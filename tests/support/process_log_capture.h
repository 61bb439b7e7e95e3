// Collects the ACE log records of every thread of the process for the
// scope instead of printing them, and lets a test wait for one.
#pragma once

#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Priority.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace test {

struct Logged {
  ACE_Log_Priority priority;
  std::string text;
};

class Process_Log_Capture : public ACE_Log_Msg_Backend {
 public:
  Process_Log_Capture();
  ~Process_Log_Capture() override;

  int open(const ACE_TCHAR*) override { return 0; }
  int reset() override { return 0; }
  int close() override { return 0; }
  ssize_t log(ACE_Log_Record& record) override;

  std::vector<Logged> lines();
  // Records whose text contains `text`.
  size_t count(const std::string& text);
  // Waits until a record satisfies `match`; false after `timeout_ms`.
  bool wait_for(const std::function<bool(const Logged&)>& match, int timeout_ms);
  // Waits until `n` records contain `text`.
  bool wait_for_text(const std::string& text, int timeout_ms, size_t n = 1);

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Logged> lines_;
  ACE_Log_Msg_Backend* old_backend_;
};

}  // namespace test
