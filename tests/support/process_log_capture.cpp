/*
 * Installs itself as the process's ACE log backend for its lifetime and stores each record under a
 * mutex; waiters sleep on a condition variable that log signals for every new record.
 */
#include "support/process_log_capture.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>

#include <chrono>

namespace test {

Process_Log_Capture::Process_Log_Capture() {
  old_backend_ = ACE_Log_Msg::msg_backend(this);
  // The flags are the process's, not the thread's.
  ACE_LOG_MSG->set_flags(ACE_Log_Msg::CUSTOM);
  ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
}

Process_Log_Capture::~Process_Log_Capture() {
  ACE_LOG_MSG->clr_flags(ACE_Log_Msg::CUSTOM);
  // STDERR is set again whatever it was before the capture.
  ACE_LOG_MSG->set_flags(ACE_Log_Msg::STDERR);
  ACE_Log_Msg::msg_backend(old_backend_);
}

ssize_t Process_Log_Capture::log(ACE_Log_Record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({static_cast<ACE_Log_Priority>(record.type()), record.msg_data()});
  added_.notify_all();
  return 0;
}

std::vector<Logged> Process_Log_Capture::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

size_t Process_Log_Capture::count(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Logged& line : lines_) n += line.text.find(text) != std::string::npos;
  return n;
}

bool Process_Log_Capture::wait_for(const std::function<bool(const Logged&)>& match, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // `seen` passes each record to match only once, even across wake-ups; match runs with the lock
    // held, so it must not call back into this object.
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) return true;
    }
    // A time-out that comes with new records still unchecked loops once more to check them.
    if (added_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size()) return false;
  }
}

bool Process_Log_Capture::wait_for_text(const std::string& text, int timeout_ms, size_t n) {
  size_t found = 0;
  return wait_for(
      [&](const Logged& line) {
        if (line.text.find(text) != std::string::npos) ++found;
        return found >= n;
      },
      timeout_ms);
}

}  // namespace test
