// Re-logs the lines of tapesrvd's output. A line in the verbose record form
// of the log facility ("...@LM_ERROR@text") keeps the priority it names and
// its text; any other line is re-logged whole at LM_DEBUG. Either way the
// record is logged under the handler's name, so a line cannot pass itself
// off as another program's.
#ifndef NDMP_TAMGR_LOG_LINE_HANDLER_H
#define NDMP_TAMGR_LOG_LINE_HANDLER_H

#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Priority.h>
#include <ace/Reactor.h>

#include <cstddef>
#include <memory>

#include "platform/process/line_handler.h"

namespace ndmp {

// Where a line matches ".*@(LM_\w*)@(.*)" as a whole: the priority name
// and the text after it. Greedy: the last record form in the line counts.
struct Verbose_Log_Match {
  const char* level = nullptr;
  size_t level_length = 0;
  const char* text = nullptr;
  size_t text_length = 0;
};

// Linear in the length; never recursive.
bool match_verbose_log(const char* line, size_t length, Verbose_Log_Match* what);

class Log_Handler : public ACE_HANDLE_Line_Handler {
 public:
  Log_Handler(ACE_Reactor* reactor, const char* name, std::shared_ptr<ACE_Log_Msg_Callback> callback);

  int handle_line(const char* line, size_t length) override;

 private:
  Verbose_Log_Match what;
};

}  // namespace ndmp

// The priority named by the first `length` characters of `name`;
// LM_EMERGENCY for a null or empty name and for a name not in the table.
ACE_Log_Priority name_to_level(const char* name, size_t length);

// Reads `handle` on `reactor` and re-logs its lines under `name` (through
// `callback` when given); `close`: the handle is closed when reading ends,
// and also when this fails. True when the handler is reading.
bool tape_manager_log_line_handle(ACE_HANDLE handle, bool close, ACE_Reactor* reactor, const char* name,
                                  std::shared_ptr<ACE_Log_Msg_Callback> callback);

#endif
