/*
 * The protocol core's log sink: two delivery callbacks chosen by the owner.
 * The standard pair hands every line to ACE's log with the time elapsed
 * since the first stamped line of the process.
 */
#ifndef NDMLOG_H
#define NDMLOG_H

#include <stdarg.h>
#include <stdint.h>

#include <ace/Log_Priority.h>

struct ndmlog {
  /* Lines logged with a numeric level; null drops them. */
  void (*deliver)(struct ndmlog *log, const char *tag, int level, const char *msg);
  /* Lines logged with an ACE priority; null drops them. */
  void (*ace_deliver)(struct ndmlog *log, const char *tag, ACE_Log_Priority priority,
                      const char *msg);
};

/* Installs the standard ACE delivery pair. */
void init_ndmlog(struct ndmlog *log);

void ndm_logf(struct ndmlog *log, const char *tag, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void ndm_logfv(struct ndmlog *log, const char *tag, int level, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
void ndm_ace_logf(struct ndmlog *log, const char *tag, ACE_Log_Priority priority,
                  const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void ndm_ace_logfv(struct ndmlog *log, const char *tag, ACE_Log_Priority priority,
                   const char *fmt, va_list ap) __attribute__((format(printf, 4, 0)));

/* Elapsed time since the first stamp of the process, "H:MM:SS.mmm". The text
 * belongs to the calling thread and lasts until its next call. */
const char *ndmlog_time_stamp(void);

/* The clock behind the stamps, in microseconds; null restores the steady
 * default. Installing a clock starts the elapsed time again. */
typedef int64_t (*ndmlog_clock_fn)(void);
void ndmlog_set_clock(ndmlog_clock_fn clock);

/* The terminating NUL of `text`, to append behind it. */
char *ndml_strend(char *text);

#endif
