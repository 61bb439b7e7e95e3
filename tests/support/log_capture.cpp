/*
 * Swaps ACE's log sink for the calling thread's logger to this object for its lifetime, then
 * restores the old callback and flags on destruction.
 */
#include "support/log_capture.h"

#include <ace/Log_Record.h>

namespace test {

Log_Capture::Log_Capture() {
  ACE_Log_Msg* log = ACE_Log_Msg::instance();
  old_flags_ = log->flags();
  old_callback_ = log->msg_callback(this);
  // Clears every earlier output flag, so records reach only the callback.
  log->clr_flags(old_flags_);
  log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
}

Log_Capture::~Log_Capture() {
  ACE_Log_Msg* log = ACE_Log_Msg::instance();
  log->msg_callback(old_callback_);
  log->clr_flags(ACE_Log_Msg::MSG_CALLBACK);
  log->set_flags(old_flags_);
}

void Log_Capture::log(ACE_Log_Record& record) {
  lines_.push_back({static_cast<ACE_Log_Priority>(record.type()), record.msg_data()});
}

}  // namespace test
