// When a job tries its tape server again after a busy answer.
#include "ndmp/agent/ndma_ctrl_busy_retry.h"

#include <string.h>

#include <algorithm>

bool ndmca_connect_failure_is_busy(const char *err_msg) {
  if (err_msg == nullptr) return false;
  // A connect refused (a tape server being restarted has no listener for
  // a moment), no greeting read (closed, reset, or none within the
  // limit), and a greeting whose reason is not CONNECTED.
  return strcmp(err_msg, "connect") == 0 || strcmp(err_msg, "recv-notify-connected") == 0 ||
         strcmp(err_msg, "notify-connected-not-connected") == 0;
}

int64_t ndmca_busy_retry_budget_ms(int job_retry_s) {
  return 1000LL * (job_retry_s > 0 ? job_retry_s : NDMCA_BUSY_RETRY_DEFAULT_S);
}

int64_t ndmca_busy_retry_wait_ms(int tries, int64_t elapsed_ms, int64_t budget_ms, uint32_t random) {
  const int64_t left = budget_ms - elapsed_ms;
  if (tries < 1 || left <= 0) return -1;
  int64_t step = NDMCA_BUSY_FIRST_WAIT_MS;
  for (int i = 1; i < tries && step < NDMCA_BUSY_MAX_WAIT_MS; i++) step *= 2;
  step = std::min<int64_t>(step, NDMCA_BUSY_MAX_WAIT_MS);
  const int64_t wait = step / 2 + random % (step - step / 2 + 1);
  return std::min(wait, left);
}
