// The control agent's requests: each built in its connection's own
// request/reply pair in version 9 form and sent through the call hook.
#include <string.h>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndma_comm_dispatch.h"

namespace {

// Every request on a connection reuses its one call_xa_buf, zeroed here so nothing of the last
// exchange leaks into the new request; because the buffer is shared, a caller must be done with
// one reply before it prepares another on the same connection.
ndmp_xa_buf *prepare(ndmconn *conn, int message) {
  ndmp_xa_buf *xa = &conn->call_xa_buf;
  memset(xa, 0, sizeof *xa);
  xa->request.protocol_version = 9;
  xa->request.header.message = static_cast<ndmp0_message>(message);
  return xa;
}

// Callers here read the result as 0 for a clean reply, 1 for a reply that carries an error (see
// keep_tape_refusal), 2 for a late answer (see ndmca_tape_close), and anything else as failure.
int send(ndmconn *conn, ndmp_xa_buf *xa) { return (*conn->call)(conn, xa); }

// A request without a body whose reply is only its error.
int simple(ndmconn *conn, int message) {
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, message);
  int rc = send(conn, xa);
  // The reply is freed whatever rc is, so every body-less request leaves the buffer free for the
  // next prepare.
  ndmnmb_free(&xa->reply);
  return rc;
}

// The two share a connection when ndmca_connect_tape_agent copies the data connection into
// plumb.tape because no tape agent was given; the listens then ask for a LOCAL address instead of
// TCP.
bool one_connection(ndm_session *sess) { return sess->plumb.tape == sess->plumb.data; }

// The first refusal of the tape is kept for the job's alert to tell.
void keep_tape_refusal(ndm_session *sess, ndmp_xa_buf *xa, int rc) {
  ndm_control_agent *ca = &sess->control_acb;
  // Only rc 1 is a refusal with an error to keep, and a nonzero tape_refused_message means one is
  // already kept, so later refusals never overwrite the first.
  if (rc != 1 || ca->tape_refused_message != 0) return;
  ca->tape_refused_message = xa->request.header.message;
  ca->tape_refused_error = ndmnmb_get_reply_error(&xa->reply);
}

// The environment in key order, pointing into the table.
std::vector<ndmp9_pval> env_pairs(ndm_env_table &env) {
  // The pairs point into the table's own strings, so the vector is valid only while the table is
  // unchanged; the const_cast is there only because the pval fields are plain char pointers.
  std::vector<ndmp9_pval> out;
  for (auto &pair : env) {
    ndmp9_pval p;
    p.name = const_cast<char *>(pair.first.c_str());
    p.value = const_cast<char *>(pair.second.c_str());
    out.push_back(p);
  }
  return out;
}

// The address of a start request: the mover's on version 2, else the
// connection made first by MOVER_CONNECT or DATA_CONNECT.
int start_address(ndm_session *sess, ndmp9_addr *addr) {
  ndm_control_agent *ca = &sess->control_acb;
  // On version 2 the start names mover_addr, which ndmca_mover_listen stored; otherwise
  // swap_connect chooses whether the mover connects to data_addr or the data agent connects to
  // mover_addr, and the start then just says AS_CONNECTED.
  if (sess->plumb.data->protocol_version == 2) {
    *addr = ca->mover_addr;
    return 0;
  }
  int rc = ca->swap_connect ? ndmca_mover_connect(sess) : ndmca_data_connect(sess);
  if (rc) return rc;
  memset(addr, 0, sizeof *addr);
  addr->addr_type = NDMP9_ADDR_AS_CONNECTED;
  return 0;
}

// A get-state request: the reply body into `out`, which is zeroed when the
// exchange failed.
template <typename Reply>
int get_state(ndmconn *conn, int message, bool tattle, Reply *out) {
  // The reply is zeroed before the null check, so a missing connection also leaves `out` all zero.
  memset(out, 0, sizeof *out);
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, message);
  // With `tattle` false the exchange goes through ndma_call_no_tattle instead of the connection's
  // call hook.
  int rc = tattle ? send(conn, xa) : ndma_call_no_tattle(conn, xa);
  // The state replies own no allocation: the copy needs nothing freed.
  if (rc == 0) memcpy(out, &xa->reply.body, sizeof *out);
  ndmnmb_free(&xa->reply);
  return rc;
}

}  // namespace

int ndmca_data_get_state(struct ndm_session *sess) {
  ndmp9_data_get_state_reply *state = &sess->control_acb.data_state;
  int rc = get_state(sess->plumb.data, NDMP9_DATA_GET_STATE, true, state);
  // A failed exchange leaves the reply zeroed; state is then set to INVALID so callers can tell
  // "unknown" apart from a real state.
  if (rc) state->state = NDMP9_DATA_STATE_INVALID;
  return rc;
}

static int data_start(ndm_session *sess, int message) {
  ndm_control_agent *ca = &sess->control_acb;
  ndmconn *conn = sess->plumb.data;
  if (conn == nullptr) return -1;
  ndmp9_addr addr;
  // The address must come before prepare: start_address may send MOVER_CONNECT or DATA_CONNECT,
  // which prepare the same call_xa_buf when tape and data share one connection, and would wipe a
  // request already built.
  int rc = start_address(sess, &addr);
  if (rc) return rc;
  // The request points into this vector and into the env table, so both must stay as they are
  // until send returns.
  std::vector<ndmp9_pval> env = env_pairs(ca->job.env_tab);
  ndmp_xa_buf *xa = prepare(conn, message);
  // Any message other than START_BACKUP is built as a recover.
  if (message == NDMP9_DATA_START_BACKUP) {
    ndmp9_data_start_backup_request &r = xa->request.body.ndmp9_data_start_backup_request_body;
    r.bu_type = ca->job.bu_type;
    r.env.env_len = static_cast<u_int>(env.size());
    r.env.env_val = env.data();
    r.addr = addr;
  } else {
    ndmp9_data_start_recover_request &r = xa->request.body.ndmp9_data_start_recover_request_body;
    r.bu_type = ca->job.bu_type;
    r.env.env_len = static_cast<u_int>(env.size());
    r.env.env_val = env.data();
    // The count comes from n_nlist, not from the vector's size; the two are taken to agree.
    r.nlist.nlist_len = static_cast<u_int>(ca->job.nlist_tab.n_nlist);
    r.nlist.nlist_val = ca->job.nlist_tab.nlist.data();
    r.addr = addr;
  }
  rc = send(conn, xa);
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_data_start_backup(struct ndm_session *sess) {
  // The flag is set before the request, so it reads 1 even when the start then fails.
  sess->control_acb.backup_start_sent = 1;
  return data_start(sess, NDMP9_DATA_START_BACKUP);
}

int ndmca_data_start_recover(struct ndm_session *sess) { return data_start(sess, NDMP9_DATA_START_RECOVER); }

int ndmca_data_abort(struct ndm_session *sess) { return simple(sess->plumb.data, NDMP9_DATA_ABORT); }

int ndmca_data_stop(struct ndm_session *sess) { return simple(sess->plumb.data, NDMP9_DATA_STOP); }

int ndmca_data_get_env(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.data;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_DATA_GET_ENV);
  int rc = send(conn, xa);
  if (rc == 0) {
    const ndmp9_data_get_env_reply &r = xa->reply.body.ndmp9_data_get_env_reply_body;
    // Each returned pair is stored by name, so a repeated name keeps its last value, and a null
    // name or value is stored as an empty string.
    for (u_int i = 0; i < r.env.env_len; i++) {
      const ndmp9_pval &p = r.env.env_val[i];
      sess->control_acb.job.result_env_tab[p.name ? p.name : ""] = p.value ? p.value : "";
    }
  }
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_data_listen(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.data;
  if (conn == nullptr) return -1;
  // The address type in the reply must be the one asked for; on a mismatch rc becomes -1 and
  // data_addr keeps its old value.
  ndmp9_addr_type want = one_connection(sess) ? NDMP9_ADDR_LOCAL : NDMP9_ADDR_TCP;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_DATA_LISTEN);
  xa->request.body.ndmp9_data_listen_request_body.addr_type = want;
  int rc = send(conn, xa);
  if (rc == 0) {
    const ndmp9_addr &got = xa->reply.body.ndmp9_data_listen_reply_body.data_connection_addr;
    if (got.addr_type != want) {
      ndma_ace_logf(sess, nullptr, LM_ERROR, "DATA_LISTEN addr_type mismatch");
      rc = -1;
    } else {
      // data_addr is what a later MOVER_CONNECT aims the mover at.
      sess->control_acb.data_addr = got;
    }
  }
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_data_connect(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.data;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_DATA_CONNECT);
  // The data agent connects to the address the last successful MOVER_LISTEN stored.
  xa->request.body.ndmp9_data_connect_request_body.addr = sess->control_acb.mover_addr;
  int rc = send(conn, xa);
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_tape_open(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_TAPE_OPEN);
  xa->request.body.ndmp9_tape_open_request_body.device = sess->control_acb.job.tape_device;
  xa->request.body.ndmp9_tape_open_request_body.mode = sess->control_acb.tape_mode;
  int rc = send(conn, xa);
  // A refused open is kept as the tape's first refusal when none is kept yet.
  keep_tape_refusal(sess, xa, rc);
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_tape_close(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_TAPE_CLOSE);
  int rc = send(conn, xa);
  keep_tape_refusal(sess, xa, rc);
  // A late answer (2) is still one without error. A broken connection
  // tells nothing: the tape agent may have published before it broke.
  if (rc == 0 || rc == 2) sess->control_acb.tape_close_answered_ok = 1;
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_tape_get_state(struct ndm_session *sess) {
  // Unlike the data and mover state, a failure here leaves the tape state all zero, with no
  // INVALID marker.
  return get_state(sess->plumb.tape, NDMP9_TAPE_GET_STATE, true, &sess->control_acb.tape_state);
}

int ndmca_tape_get_state_no_tattle(struct ndm_session *sess) {
  ndmp9_tape_get_state_reply *state = &sess->control_acb.tape_state;
  // Zeroed before the null check, as get_state does.
  memset(state, 0, sizeof *state);
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_TAPE_GET_STATE);
  int rc = ndma_call_no_tattle(conn, xa);
  if (rc == 0) memcpy(state, &xa->reply.body, sizeof *state);
  // A closed tape is the expected answer between operations.
  bool quiet = rc == 0 || (rc == 1 && ndmnmb_get_reply_error(&xa->reply) == NDMP9_DEV_NOT_OPEN_ERR);
  // Every other outcome is reported the way a tattling call would report it, with rc passed along.
  if (!quiet) ndma_tattle(conn, xa, rc);
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_tape_mtio(struct ndm_session *sess, ndmp9_tape_mtio_op op, uint32_t count, uint32_t *resid) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_TAPE_MTIO);
  xa->request.body.ndmp9_tape_mtio_request_body.tape_op = op;
  xa->request.body.ndmp9_tape_mtio_request_body.count = count;
  int rc = send(conn, xa);
  if (rc == 0) {
    // With a `resid` pointer the count not done is handed back; without one, any count not done
    // makes the call fail, for example a rewind with count 1 that leaves 1 undone returns -1.
    u_long left = xa->reply.body.ndmp9_tape_mtio_reply_body.resid_count;
    if (resid)
      *resid = static_cast<uint32_t>(left);
    else if (left != 0)
      rc = -1;
  }
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_tape_write(struct ndm_session *sess, char *buf, unsigned count) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_TAPE_WRITE);
  xa->request.body.ndmp9_tape_write_request_body.data_out.data_out_len = count;
  xa->request.body.ndmp9_tape_write_request_body.data_out.data_out_val = buf;
  int rc = send(conn, xa);
  // A short write counts as a failure even when the reply has no error.
  if (rc == 0 && xa->reply.body.ndmp9_tape_write_reply_body.count != count) rc = -1;
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_tape_read(struct ndm_session *sess, char *buf, unsigned count) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_TAPE_READ);
  xa->request.body.ndmp9_tape_read_request_body.count = count;
  int rc = send(conn, xa);
  if (rc == 0) {
    const ndmp9_tape_read_reply &r = xa->reply.body.ndmp9_tape_read_reply_body;
    // Only a read of exactly `count` bytes is copied; a short read returns -1 and leaves `buf`
    // untouched.
    if (r.data_in.data_in_len == count)
      memcpy(buf, r.data_in.data_in_val, count);
    else
      rc = -1;
  }
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_mover_get_state(struct ndm_session *sess) {
  ndmp9_mover_get_state_reply *state = &sess->control_acb.mover_state;
  int rc = get_state(sess->plumb.tape, NDMP9_MOVER_GET_STATE, true, state);
  // As with the data state, INVALID marks a failed exchange.
  if (rc) state->state = NDMP9_MOVER_STATE_INVALID;
  return rc;
}

int ndmca_mover_listen(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp9_addr_type want = one_connection(sess) ? NDMP9_ADDR_LOCAL : NDMP9_ADDR_TCP;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_MOVER_LISTEN);
  // The mode comes from mover_mode, the same one MOVER_CONNECT sends.
  xa->request.body.ndmp9_mover_listen_request_body.mode = sess->control_acb.mover_mode;
  xa->request.body.ndmp9_mover_listen_request_body.addr_type = want;
  int rc = send(conn, xa);
  if (rc == 0) {
    const ndmp9_addr &got = xa->reply.body.ndmp9_mover_listen_reply_body.data_connection_addr;
    if (got.addr_type != want) {
      ndma_ace_logf(sess, nullptr, LM_ERROR, "MOVER_LISTEN addr_type mismatch");
      rc = -1;
    } else {
      // mover_addr feeds DATA_CONNECT and the version 2 start address.
      sess->control_acb.mover_addr = got;
    }
  }
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_mover_continue(struct ndm_session *sess) { return simple(sess->plumb.tape, NDMP9_MOVER_CONTINUE); }

int ndmca_mover_abort(struct ndm_session *sess) { return simple(sess->plumb.tape, NDMP9_MOVER_ABORT); }

int ndmca_mover_stop(struct ndm_session *sess) { return simple(sess->plumb.tape, NDMP9_MOVER_STOP); }

int ndmca_mover_close(struct ndm_session *sess) { return simple(sess->plumb.tape, NDMP9_MOVER_CLOSE); }

static int mover_range(ndm_session *sess, int message, uint64_t offset, uint64_t length) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  // Any message other than SET_WINDOW is filled as a READ.
  ndmp_xa_buf *xa = prepare(conn, message);
  // SET_WINDOW and READ share their body's layout.
  if (message == NDMP9_MOVER_SET_WINDOW) {
    xa->request.body.ndmp9_mover_set_window_request_body.offset = offset;
    xa->request.body.ndmp9_mover_set_window_request_body.length = length;
  } else {
    xa->request.body.ndmp9_mover_read_request_body.offset = offset;
    xa->request.body.ndmp9_mover_read_request_body.length = length;
  }
  int rc = send(conn, xa);
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_mover_set_window(struct ndm_session *sess, uint64_t offset, uint64_t length) {
  return mover_range(sess, NDMP9_MOVER_SET_WINDOW, offset, length);
}

int ndmca_mover_read(struct ndm_session *sess, uint64_t offset, uint64_t length) {
  return mover_range(sess, NDMP9_MOVER_READ, offset, length);
}

int ndmca_mover_set_record_size(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_MOVER_SET_RECORD_SIZE);
  // The record size is the job's, sent as it stands.
  xa->request.body.ndmp9_mover_set_record_size_request_body.record_size = sess->control_acb.job.record_size;
  int rc = send(conn, xa);
  ndmnmb_free(&xa->reply);
  return rc;
}

int ndmca_mover_connect(struct ndm_session *sess) {
  ndmconn *conn = sess->plumb.tape;
  if (conn == nullptr) return -1;
  ndmp_xa_buf *xa = prepare(conn, NDMP9_MOVER_CONNECT);
  xa->request.body.ndmp9_mover_connect_request_body.mode = sess->control_acb.mover_mode;
  // The mover connects to the address the last successful DATA_LISTEN stored.
  xa->request.body.ndmp9_mover_connect_request_body.addr = sess->control_acb.data_addr;
  int rc = send(conn, xa);
  ndmnmb_free(&xa->reply);
  return rc;
}
