// Reads a handle on a reactor and hands each line to handle_line. A line is
// cut at MAX_LINE bytes (the rest up to its end is dropped), so one endless
// line costs bounded memory; the last line is handed over at the end even
// without its line end. Reference-counted: the reactor holds the handler
// while it reads.
#ifndef PLATFORM_PROCESS_LINE_HANDLER_H
#define PLATFORM_PROCESS_LINE_HANDLER_H

#include <ace/Event_Handler.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Priority.h>

#include <memory>
#include <string>
#include <vector>

class ACE_HANDLE_Line_Handler : public ACE_Event_Handler {
 public:
  // Fits one log record with the name in front.
  static const size_t MAX_LINE = 3072;

  // `name` goes in front of every re-logged line; `callback`, when given,
  // receives the records instead of this process's log.
  ACE_HANDLE_Line_Handler(ACE_Reactor* reactor, const char* name,
                          std::shared_ptr<ACE_Log_Msg_Callback> callback = nullptr);

  // Starts reading `handle` on the reactor; `close_on_end`: the handle is
  // closed when reading ends. 0, or -1 (the handle is then closed when
  // `close_on_end`).
  int open(ACE_HANDLE handle, bool close_on_end);

  // One line without its line end, at most MAX_LINE bytes. The default
  // re-logs it at LM_DEBUG.
  virtual int handle_line(const char* line, size_t length);

  // Logs "<name>: <text>" at `priority`.
  void log_line(ACE_Log_Priority priority, const char* text, size_t length);

  const std::string& name() const { return name_; }

  ACE_HANDLE get_handle() const override { return handle_; }
  int handle_input(ACE_HANDLE) override;
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override;

 protected:
  ~ACE_HANDLE_Line_Handler() override;

 private:
  void take(const char* data, size_t size);
  void end_line();

  std::string name_;
  std::shared_ptr<ACE_Log_Msg_Callback> callback_;
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;
  bool close_on_end_ = false;
  std::string line_;
  bool line_started_ = false;
  std::vector<char> buffer_;
};

#endif
