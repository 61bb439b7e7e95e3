// The control agent's connections to the data agent and the tape agent,
// which may be one and the same, and to itself.
#include <string.h>

#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"

int ndmca_connect_limit_ms = NDMCA_CONNECT_LIMIT_MS;
int ndmca_reply_limit_ms = NDMCA_REPLY_LIMIT_MS;

int ndmca_connect_xxx_agent(struct ndm_session *sess, struct ndmconn **connp, const char *tag,
                            struct ndmagent *agent) {
  if (*connp) return 0;
  if (agent->conn_type == NDMCONN_TYPE_NONE) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "agent %s not give", tag[0] == '#' ? tag + 1 : tag);
    return -1;
  }
  ndmconn *conn = ndmconn_initialize(nullptr, tag);
  if (conn == nullptr) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "can't init connection");
    return -1;
  }
  if (sess->control_acb.job.time_limit > 0) conn->time_limit = sess->control_acb.job.time_limit;
  // A filer or tape server that goes silent must not hold the job for ever.
  conn->connect_limit_ms = ndmca_connect_limit_ms;
  conn->reply_limit_ms = ndmca_reply_limit_ms;
  ndmconn_set_snoop(conn, &sess->param.log, sess->param.log_level);
  conn->call = ndma_call;
  conn->context = sess;
  conn->unexpected = ndma_dispatch_ctrl_unexpected;

  const char *failure = nullptr;
  if (ndmconn_connect_agent(conn, agent) != 0)
    failure = "Can't connect";
  else if (ndmconn_auth_agent(conn, agent) != 0)
    failure = "Can't auth (bad pw?)";
  if (failure) {
    ndma_ace_logf(sess, tag, LM_ERROR, "err %s", ndmconn_get_err_msg(conn));
    ndma_ace_logf(sess, tag, LM_ERROR, "%s", failure);
    ndmconn_destruct(conn);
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
  int rc;
  ndm_job_param &job = sess->control_acb.job;
  if (job.tape_agent.conn_type == NDMCONN_TYPE_NONE) {
    rc = ndmca_connect_data_agent(sess);
    if (rc == 0) sess->plumb.tape = sess->plumb.data;
  } else {
    rc = ndmca_connect_xxx_agent(sess, &sess->plumb.tape, "#TA", &job.tape_agent);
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
