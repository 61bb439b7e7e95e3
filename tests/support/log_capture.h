// Collects this thread's ACE log records for the scope instead of printing
// them.
#pragma once

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>

#include <string>
#include <vector>

namespace test {

struct Log_Line {
  ACE_Log_Priority priority;
  std::string text;
};

class Log_Capture : public ACE_Log_Msg_Callback {
 public:
  Log_Capture();
  ~Log_Capture() override;

  void log(ACE_Log_Record& record) override;
  const std::vector<Log_Line>& lines() const { return lines_; }

 private:
  std::vector<Log_Line> lines_;
  ACE_Log_Msg_Callback* old_callback_;
  unsigned long old_flags_;
};

}  // namespace test
