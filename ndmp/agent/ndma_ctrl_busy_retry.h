/*
 * When a job tries its tape server again: a server at its limit of
 * sessions refuses at the greeting, and one that is restarting or swamped
 * may close, reset or stay silent before it; all of them are a pause, not
 * the end of the job. The decision is apart from the connect and the wait.
 */
#ifndef NDMP_AGENT_NDMA_CTRL_BUSY_RETRY_H
#define NDMP_AGENT_NDMA_CTRL_BUSY_RETRY_H

#include <stdint.h>

/* Seconds a busy tape server is tried again by a job that gives no retry
 * time of its own. */
enum { NDMCA_BUSY_RETRY_DEFAULT_S = 120 };
/* The first wait before another try, and the longest; each wait is drawn
 * between half and the whole of its step, which doubles per try. */
enum { NDMCA_BUSY_FIRST_WAIT_MS = 500, NDMCA_BUSY_MAX_WAIT_MS = 10 * 1000 };

/* Whether a connect that failed with the connection's reason `err_msg`
 * found the server busy or going: its connect refused or unanswered,
 * refused or shut down at the greeting, or closed, reset or silent before
 * it. Anything else (no such host, a bad greeting, a failed login) is
 * final. */
bool ndmca_connect_failure_is_busy(const char *err_msg);

/* Milliseconds the job has to find its tape server free: its own retry
 * seconds, or the default when it gives none (0 or less). */
int64_t ndmca_busy_retry_budget_ms(int job_retry_s);

/* The wait before try `tries + 1`, after `tries` busy answers and
 * `elapsed_ms` since the first try began, within `budget_ms`; -1 to give
 * up. `random` draws the jitter, so that jobs refused together do not come
 * back together. The wait never reaches past the budget. */
int64_t ndmca_busy_retry_wait_ms(int tries, int64_t elapsed_ms, int64_t budget_ms, uint32_t random);

#endif
