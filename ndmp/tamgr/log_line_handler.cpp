#include "ndmp/tamgr/log_line_handler.h"

#include <ace/OS_NS_unistd.h>

#include <cerrno>
#include <new>

#include "brt/check_macros.h"
#include "brt/key_value.h"

namespace {

// clang-format off
#define LEVEL_ROW(name) {#name, sizeof(#name) - 1, name}
const Key2_Value_T<ACE_Log_Priority> levels[] = {
    LEVEL_ROW(LM_SHUTDOWN),
    LEVEL_ROW(LM_TRACE),
    LEVEL_ROW(LM_DEBUG),
    LEVEL_ROW(LM_INFO),
    LEVEL_ROW(LM_NOTICE),
    LEVEL_ROW(LM_WARNING),
    LEVEL_ROW(LM_STARTUP),
    LEVEL_ROW(LM_ERROR),
    LEVEL_ROW(LM_CRITICAL),
    LEVEL_ROW(LM_ALERT),
    LEVEL_ROW(LM_EMERGENCY),
    {"LM_MAX", 6, LM_EMERGENCY},
    {nullptr, 0, LM_EMERGENCY},
};
#undef LEVEL_ROW
// clang-format on

// \w of the ECMAScript grammar.
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

namespace ndmp {

bool match_verbose_log(const char* line, size_t length, Verbose_Log_Match* what) {
  if (line == nullptr) return false;
  // '.' matches neither line end.
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == '\n' || line[i] == '\r') return false;
  }
  // The greedy lead takes all it can: try the last '@' first. A word run
  // ends at the next '@' at the latest, so the scans never overlap.
  for (size_t at = length; at-- > 0;) {
    if (line[at] != '@' || length - at < 5 || line[at + 1] != 'L' || line[at + 2] != 'M' ||
        line[at + 3] != '_')
      continue;
    size_t end = at + 4;
    while (end < length && is_word(line[end])) ++end;
    if (end == length || line[end] != '@') continue;
    if (what) {
      what->level = line + at + 1;
      what->level_length = end - at - 1;
      what->text = line + end + 1;
      what->text_length = length - end - 1;
    }
    return true;
  }
  return false;
}

Log_Handler::Log_Handler(ACE_Reactor* reactor, const char* name,
                         std::shared_ptr<ACE_Log_Msg_Callback> callback)
    : ACE_HANDLE_Line_Handler(reactor, name, std::move(callback)) {}

int Log_Handler::handle_line(const char* line, size_t length) {
  if (!match_verbose_log(line, length, &what)) {
    log_line(LM_DEBUG, line, length);
    return 0;
  }
  log_line(name_to_level(what.level, what.level_length), what.text, what.text_length);
  return 0;
}

}  // namespace ndmp

ACE_Log_Priority name_to_level(const char* name, size_t length) {
  if (name == nullptr || length == 0) return LM_EMERGENCY;
  return get_key_value_entry(levels, name, length)->value;
}

bool tape_manager_log_line_handle(ACE_HANDLE handle, bool close, ACE_Reactor* reactor, const char* name,
                                  std::shared_ptr<ACE_Log_Msg_Callback> callback) {
  // Left open, an unread pipe would stall the writer once it is full.
  auto give_up = [&]() {
    if (close && handle != ACE_INVALID_HANDLE) ACE_OS::close(handle);
    return false;
  };
  if (BRT_CHECK_FAILED_IF_NULL(reactor)) return give_up();
  if (BRT_CHECK_FAILED_IF(handle, ==, ACE_INVALID_HANDLE)) return false;

  ndmp::Log_Handler* handler = new (std::nothrow) ndmp::Log_Handler(reactor, name, std::move(callback));
  if (handler == nullptr) {
    errno = ENOMEM;
    return give_up();
  }
  // The reactor's reference keeps the handler alive after ours goes; a
  // handler that did not open closes the handle itself when `close`.
  ACE_Event_Handler_var holder(handler);
  return handler->open(handle, close) == 0;
}
