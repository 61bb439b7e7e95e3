// The control agent's connections to the data agent and the tape agent,
// which may be one and the same, and to itself.
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>

#include "common/monotonic_clock.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndma_ctrl_busy_retry.h"

int ndmca_connect_limit_ms = NDMCA_CONNECT_LIMIT_MS;
int ndmca_reply_limit_ms = NDMCA_REPLY_LIMIT_MS;
int ndmca_greeting_limit_ms = NDMCA_GREETING_LIMIT_MS;

namespace {

// How often a wait before another try looks whether the job was canceled.
const int ABORT_CHECK_MS = 100;

// One connect and login. Null on failure, with the connection's reason in
// *why and what failed in *failure. The greeting and login have
// `greeting_limit_ms` when the reply limit is none or longer.
ndmconn *connect_once(struct ndm_session *sess, const char *tag, struct ndmagent *agent, int greeting_limit_ms,
                      const char **why, const char **failure) {
  ndmconn *conn = ndmconn_initialize(nullptr, tag);
  if (conn == nullptr) {
    *why = "can't init connection";
    *failure = "Can't connect";
    return nullptr;
  }
  if (sess->control_acb.job.time_limit > 0) conn->time_limit = sess->control_acb.job.time_limit;
  // A filer or tape server that goes silent must not hold the job for ever.
  conn->connect_limit_ms = ndmca_connect_limit_ms;
  conn->reply_limit_ms =
      ndmca_reply_limit_ms < 0 ? greeting_limit_ms : std::min(ndmca_reply_limit_ms, greeting_limit_ms);
  ndmconn_set_snoop(conn, &sess->param.log, sess->param.log_level);
  conn->call = ndma_call;
  conn->context = sess;
  conn->unexpected = ndma_dispatch_ctrl_unexpected;

  *failure = nullptr;
  if (ndmconn_connect_agent(conn, agent) != 0)
    *failure = "Can't connect";
  else if (ndmconn_auth_agent(conn, agent) != 0)
    *failure = "Can't auth (bad pw?)";
  if (*failure) {
    *why = ndmconn_get_err_msg(conn);
    ndmconn_destruct(conn);
    return nullptr;
  }
  conn->reply_limit_ms = ndmca_reply_limit_ms;
  return conn;
}

void log_failure(struct ndm_session *sess, const char *tag, const char *why, const char *failure) {
  ndma_ace_logf(sess, tag, LM_ERROR, "err %s", why);
  ndma_ace_logf(sess, tag, LM_ERROR, "%s", failure);
}

uint32_t jitter_draw() {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != sizeof r) r = static_cast<uint32_t>(monotonic_now_ms());
  return r;
}

// False when the job was canceled meanwhile.
bool pause_unless_aborted(struct ndm_session *sess, int64_t wait_ms) {
  const int64_t until = monotonic_now_ms() + wait_ms;
  for (int64_t now = monotonic_now_ms(); now < until; now = monotonic_now_ms()) {
    if (sess->abort_requested.load()) return false;
    const int64_t step = std::min<int64_t>(ABORT_CHECK_MS, until - now);
    timespec ts = {0, static_cast<long>(step) * 1000000L};
    nanosleep(&ts, nullptr);
  }
  return !sess->abort_requested.load();
}

// The tape agent, tried again while it is busy, within the job's retry
// time: a tape server at its limit of sessions refuses at the greeting.
ndmconn *connect_tape_server(struct ndm_session *sess, struct ndmagent *agent) {
  const int64_t budget_ms = ndmca_busy_retry_budget_ms(sess->control_acb.job.tape_busy_retry_s);
  const int64_t start = monotonic_now_ms();
  for (int tries = 1;; tries++) {
    const char *why = nullptr;
    const char *failure = nullptr;
    ndmconn *conn = connect_once(sess, "#TA", agent, ndmca_greeting_limit_ms, &why, &failure);
    if (conn) return conn;
    const bool busy = ndmca_connect_failure_is_busy(why);
    const int64_t elapsed = monotonic_now_ms() - start;
    const int64_t wait_ms = busy ? ndmca_busy_retry_wait_ms(tries, elapsed, budget_ms, jitter_draw()) : -1;
    if (wait_ms < 0) {
      log_failure(sess, "#TA", why, failure);
      if (busy)
        ndma_ace_logf(sess, "#TA", LM_ERROR, "The tape server stayed busy for %lld s (%d tries); giving up",
                      static_cast<long long>(elapsed / 1000), tries);
      return nullptr;
    }
    ndma_ace_logf(sess, "#TA", LM_NOTICE, "The tape server is busy (%s); trying again in %lld ms", why,
                  static_cast<long long>(wait_ms));
    if (!pause_unless_aborted(sess, wait_ms)) return nullptr;
  }
}

}  // namespace

int ndmca_connect_xxx_agent(struct ndm_session *sess, struct ndmconn **connp, const char *tag,
                            struct ndmagent *agent) {
  if (*connp) return 0;
  if (agent->conn_type == NDMCONN_TYPE_NONE) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "agent %s not give", tag[0] == '#' ? tag + 1 : tag);
    return -1;
  }
  const char *why = nullptr;
  const char *failure = nullptr;
  ndmconn *conn = connect_once(sess, tag, agent, ndmca_reply_limit_ms, &why, &failure);
  if (conn == nullptr) {
    log_failure(sess, tag, why, failure);
    return -1;
  }
  *connp = conn;
  return 0;
}

int ndmca_connect_data_agent(struct ndm_session *sess) {
  int rc = ndmca_connect_xxx_agent(sess, &sess->plumb.data, "#DA", &sess->control_acb.job.data_agent);
  if (rc) ndma_ace_logf(sess, nullptr, LM_ERROR, "failed to connect data agent");
  return rc;
}

int ndmca_connect_tape_agent(struct ndm_session *sess) {
  int rc = 0;
  ndm_job_param &job = sess->control_acb.job;
  if (job.tape_agent.conn_type == NDMCONN_TYPE_NONE) {
    rc = ndmca_connect_data_agent(sess);
    if (rc == 0) sess->plumb.tape = sess->plumb.data;
  } else if (job.tape_agent.conn_type == NDMCONN_TYPE_RESIDENT || sess->plumb.tape) {
    rc = ndmca_connect_xxx_agent(sess, &sess->plumb.tape, "#TA", &job.tape_agent);
  } else {
    sess->plumb.tape = connect_tape_server(sess, &job.tape_agent);
    rc = sess->plumb.tape ? 0 : -1;
  }
  if (rc) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "failed to connect tape agent");
    return rc;
  }
  if (sess->plumb.tape->conn_type == NDMCONN_TYPE_RESIDENT)
    sess->tape_acb.set_protocol_version(sess->plumb.tape->protocol_version);
  return 0;
}

int ndmca_connect_control_agent(struct ndm_session *sess) {
  ndmagent resident;
  memset(&resident, 0, sizeof resident);
  resident.conn_type = NDMCONN_TYPE_RESIDENT;
  int rc = ndmca_connect_xxx_agent(sess, &sess->plumb.control, "#CA", &resident);
  if (rc) ndma_ace_logf(sess, nullptr, LM_ERROR, "failed to connect control agent");
  return rc;
}
