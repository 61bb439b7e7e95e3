/*
 * Reads a handle on the reactor in chunks of up to READ_SIZE bytes, gathers the bytes into line_,
 * and passes each finished line to handle_line. By default handle_line logs it, with the name in
 * front, to the callback or to ACE's log. When handle_input returns -1, the reactor calls
 * handle_close, which passes on any partial line and closes the handle if asked.
 */
#include "platform/process/line_handler.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>

#include <cerrno>
#include <cstring>

namespace {
// One read per upcall, so one busy child cannot hold the reactor.
const size_t READ_SIZE = 64 * 1024;
}  // namespace

ACE_HANDLE_Line_Handler::ACE_HANDLE_Line_Handler(ACE_Reactor* reactor, const char* name,
                                                 std::shared_ptr<ACE_Log_Msg_Callback> callback)
    : ACE_Event_Handler(reactor), name_(name ? name : ""), callback_(std::move(callback)) {
  // With reference counting on, the registration keeps the handler alive. The destructor is
  // protected, so the handler is not deleted directly.
  reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

ACE_HANDLE_Line_Handler::~ACE_HANDLE_Line_Handler() {
  // handle_close clears handle_, so this closes only a handle that never went through it.
  if (close_on_end_ && handle_ != ACE_INVALID_HANDLE) ACE_OS::close(handle_);
}

int ACE_HANDLE_Line_Handler::open(ACE_HANDLE handle, bool close_on_end) {
  handle_ = handle;
  close_on_end_ = close_on_end;
  if (handle_ == ACE_INVALID_HANDLE || reactor() == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Both buffers are sized once here, so an upcall does not grow them.
  line_.reserve(MAX_LINE);
  buffer_.resize(READ_SIZE);
  // The reactor takes its own reference.
  return reactor()->register_handler(this, ACE_Event_Handler::READ_MASK);
}

int ACE_HANDLE_Line_Handler::handle_input(ACE_HANDLE) {
  const ssize_t n = ACE_OS::read(handle_, buffer_.data(), buffer_.size());
  if (n > 0) {
    take(buffer_.data(), static_cast<size_t>(n));
    return 0;
  }
  // EINTR and EAGAIN keep the registration. End of output or any other error returns -1, and the
  // reactor then calls handle_close.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;  // the end of the output, or a read error
}

// Also reached without a last handle_input when the reactor sees only the
// writer's hang-up.
int ACE_HANDLE_Line_Handler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  if (line_started_) end_line();
  if (close_on_end_ && handle_ != ACE_INVALID_HANDLE) ACE_OS::close(handle_);
  handle_ = ACE_INVALID_HANDLE;
  return 0;
}

void ACE_HANDLE_Line_Handler::take(const char* data, size_t size) {
  while (size > 0) {
    const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
    const size_t part = end ? static_cast<size_t>(end - data) : size;
    // Bytes beyond MAX_LINE are dropped, but the line still ends at its newline: a 5000-byte line
    // hands over its first 3072 bytes.
    if (line_.size() < MAX_LINE) line_.append(data, std::min(part, MAX_LINE - line_.size()));
    // This is set even when the part is empty, so a lone newline yields an empty line.
    line_started_ = true;
    if (!end) return;
    end_line();
    // Steps past the newline. A chunk that ends on one leaves size 0, so the loop stops with no
    // line started.
    data += part + 1;
    size -= part + 1;
  }
}

void ACE_HANDLE_Line_Handler::end_line() {
  handle_line(line_.data(), line_.size());
  line_.clear();
  line_started_ = false;
}

int ACE_HANDLE_Line_Handler::handle_line(const char* line, size_t length) {
  log_line(LM_DEBUG, line, length);
  return 0;
}

void ACE_HANDLE_Line_Handler::log_line(ACE_Log_Priority priority, const char* text, size_t length) {
  // log_line is public, so text from another caller may be longer than MAX_LINE.
  if (length > MAX_LINE) length = MAX_LINE;
  std::string message = name_;
  message += ": ";
  message.append(text, length);
  // When a callback is given, the record goes only to it, stamped with the current time and pid.
  if (callback_) {
    ACE_Log_Record record(priority, ACE_OS::gettimeofday(), ACE_OS::getpid());
    record.msg_data(message.c_str());
    callback_->log(record);
    return;
  }
  ACE_DEBUG((priority, ACE_TEXT("%s\n"), message.c_str()));
}
