/*
 * Formats log text into a fixed buffer and hands it to one of two delivery callbacks held in an
 * ndmlog, one for numeric levels and one for ACE priorities. The standard callbacks pad the tag,
 * add an elapsed-time stamp and write through ACE. The stamp counts from the first stamp of the
 * process, read from a replaceable microsecond clock kept in atomics, and installing a clock makes
 * the next stamp the new start.
 */
#include "ndmp/core/ndmlog.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <ace/Log_Msg.h>
#include <ace/OS_NS_stdio.h>

#include <atomic>

#include "common/monotonic_clock.h"

namespace {

// vsnprintf keeps 2047 characters and the terminating NUL.
const size_t MSG_SIZE = 2048;      // longer messages are cut
const size_t TAG_SIZE = 32;
const size_t STAMP_SIZE = 40;
// Marks that no stamp has set the start yet.
const int64_t NO_START = INT64_MIN;

// Steady, so that a step of the wall clock never shows in elapsed time.
std::atomic<ndmlog_clock_fn> stamp_clock{monotonic_now_us};
std::atomic<int64_t> start_us{NO_START};

void format_time_stamp(char (&buf)[STAMP_SIZE]) {
  int64_t now = stamp_clock.load()();
  int64_t start = start_us.load();
  // Only one thread's compare-exchange wins; a loser gets the winner's start loaded into `start`
  // and measures from it.
  if (start == NO_START && start_us.compare_exchange_strong(start, now)) start = now;
  // 64 bits of milliseconds, and a clock that went back shows no time at all.
  int64_t ms = now > start ? (now - start) / 1000 : 0;
  // For ms = 3723004 this prints "1:02:03.004"; hours are not wrapped.
  snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000,
           static_cast<int>(ms / 1000 / 60 % 60), static_cast<int>(ms / 1000 % 60),
           static_cast<int>(ms % 1000));
}

void log_to_ace(const char* tag, ACE_Log_Priority priority, const char* msg) {
  char tag_buf[TAG_SIZE];
  snprintf(tag_buf, sizeof tag_buf, "%-4s", tag ? tag : "???");
  char stamp[STAMP_SIZE];
  format_time_stamp(stamp);
  ACE_DEBUG((priority, ACE_TEXT("%s %s %s\n"), tag_buf, stamp, msg));
}

// Every numeric level goes out as information.
void ndmlog_deliver_ace(ndmlog*, const char* tag, int, const char* msg) {
  log_to_ace(tag, LM_INFO, msg);
}

void ndmlog_ace_deliver_ace(ndmlog*, const char* tag, ACE_Log_Priority priority, const char* msg) {
  log_to_ace(tag, priority, msg);
}

// Formatting is skipped when no callback would take the line.
template <typename Level>
void deliver_formatted(ndmlog* log, void (*deliver)(ndmlog*, const char*, Level, const char*),
                       const char* tag, Level level, const char* fmt, va_list ap) {
  // The format and arguments are never read when the callback is null.
  if (deliver == nullptr) return;
  char text[MSG_SIZE];
  text[0] = '\0';
  ACE_OS::vsnprintf(text, sizeof text, fmt, ap);
  deliver(log, tag, level, text);
}

}  // namespace

void init_ndmlog(ndmlog* log) {
  log->deliver = ndmlog_deliver_ace;
  log->ace_deliver = ndmlog_ace_deliver_ace;
}

void ndm_logfv(ndmlog* log, const char* tag, int level, const char* fmt, va_list ap) {
  if (log != nullptr) deliver_formatted(log, log->deliver, tag, level, fmt, ap);
}

void ndm_logf(ndmlog* log, const char* tag, int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ndm_logfv(log, tag, level, fmt, ap);
  va_end(ap);
}

void ndm_ace_logfv(ndmlog* log, const char* tag, ACE_Log_Priority priority, const char* fmt,
                   va_list ap) {
  if (log != nullptr) deliver_formatted(log, log->ace_deliver, tag, priority, fmt, ap);
}

void ndm_ace_logf(ndmlog* log, const char* tag, ACE_Log_Priority priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ndm_ace_logfv(log, tag, priority, fmt, ap);
  va_end(ap);
}

const char* ndmlog_time_stamp() {
  // Each thread has its own buffer, so stamps from other threads never overwrite it.
  static thread_local char stamp[STAMP_SIZE];
  format_time_stamp(stamp);
  return stamp;
}

void ndmlog_set_clock(ndmlog_clock_fn clock) {
  stamp_clock.store(clock ? clock : monotonic_now_us);
  start_us.store(NO_START);
}

char* ndml_strend(char* text) { return text + strlen(text); }
