/*
 * The request dispatcher: one received request becomes one reply, through
 * the handler table of the connection's version or, after translation, of
 * version 9; the open and authentication gates sit in between. The same
 * code is the control agent's call hook.
 */
#ifndef NDMP_AGENT_NDMA_COMM_DISPATCH_H
#define NDMP_AGENT_NDMA_COMM_DISPATCH_H

#include "ndmp/agent/ndmagents.h"

typedef int ndm_dispatch_request_fn(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                    struct ndmconn *conn);

enum {
  NDM_DRT_FLAG_OK_NOT_CONNECTED = 1,  /* served before the session is open */
  NDM_DRT_FLAG_OK_NOT_AUTHORIZED = 2  /* served before the client authenticated */
};

/* A row with message 0 ends a table. */
struct ndm_dispatch_request_table {
  unsigned short message;
  unsigned short flags;
  ndm_dispatch_request_fn *dispatch_request;
};

/* A row with a negative version ends the table. */
struct ndm_dispatch_version_table {
  int protocol_version;
  struct ndm_dispatch_request_table *dispatch_request_table;
};

extern struct ndm_dispatch_request_table ndma_dispatch_request_table_v0[];
extern struct ndm_dispatch_request_table ndma_dispatch_request_table_v2[];
extern struct ndm_dispatch_request_table ndma_dispatch_request_table_v3[];
extern struct ndm_dispatch_request_table ndma_dispatch_request_table_v4[];
extern struct ndm_dispatch_request_table ndma_dispatch_request_table_v9[];
extern struct ndm_dispatch_version_table ndma_dispatch_version_table[];

struct ndm_dispatch_request_table *ndma_drt_lookup(struct ndm_dispatch_version_table *table,
                                                   unsigned version, unsigned message);

/* Fills xa->reply for xa->request; refusals travel in the reply. 0. */
int ndma_dispatch_request(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                          struct ndmconn *conn);
/* The handlers' way to refuse: logs "op=%s err=%s why=%s" when `why` is
 * given and puts `err` in the reply body. 1. */
int ndma_dispatch_raise_error(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                              struct ndmconn *conn, ndmp9_error err, const char *why);
/* The session's tag of its log lines; "???" when it has none. */
const char *ndma_session_tag(struct ndm_session *sess);
/* Receives one request on `conn`, dispatches it and sends the reply. */
int ndma_dispatch_conn(struct ndm_session *sess, struct ndmconn *conn);
/* Unexpected-message hook of the control agent's connections. */
void ndma_dispatch_ctrl_unexpected(struct ndmconn *conn, struct ndmp_msg_buf *nmb);

/* The control agent's call hook: 0, 1 (reply body error), -2 (reply header
 * error), 2 (reply later than the connection's time limit) or what the
 * connection's call returned. ndma_call logs a nonzero result. */
int ndma_call(struct ndmconn *conn, struct ndmp_xa_buf *xa);
int ndma_call_no_tattle(struct ndmconn *conn, struct ndmp_xa_buf *xa);
/* ndma_call on the session's control connection; a resident one is
 * replaced by `from_conn` when given. */
int ndma_send_to_control(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                         struct ndmconn *from_conn);
int ndma_tattle(struct ndmconn *conn, struct ndmp_xa_buf *xa, int rc);

/* Sets the connection's version and opens the session at it; also the
 * dispatcher's implicit open. */
void connect_open_common(struct ndm_session *sess, struct ndmconn *conn, int version);

/* Server handlers: 0 served, 1 refused (ndma_dispatch_raise_error), -1 not
 * served (answered NOT_SUPPORTED). */
ndm_dispatch_request_fn ndmp_sxa_connect_open;
ndm_dispatch_request_fn ndmp_sxa_connect_client_auth;
ndm_dispatch_request_fn ndmp_sxa_connect_close;
ndm_dispatch_request_fn ndmp_sxa_connect_server_auth;
ndm_dispatch_request_fn ndmp_sxa_config_get_info;
ndm_dispatch_request_fn ndmp_sxa_config_get_auth_attr;
ndm_dispatch_request_fn ndmp2_sxa_config_get_butype_attr;
ndm_dispatch_request_fn ndmp_sxa_tape_open;
ndm_dispatch_request_fn ndmp_sxa_tape_close;
ndm_dispatch_request_fn ndmp_sxa_tape_get_state;
ndm_dispatch_request_fn ndmp_sxa_tape_mtio;
ndm_dispatch_request_fn ndmp_sxa_notify_data_halted;
ndm_dispatch_request_fn ndmp_sxa_notify_connected;
ndm_dispatch_request_fn ndmp_sxa_notify_mover_halted;
ndm_dispatch_request_fn ndmp_sxa_notify_mover_paused;
ndm_dispatch_request_fn ndmp_sxa_notify_data_read;
ndm_dispatch_request_fn ndmp_sxa_log_file;
ndm_dispatch_request_fn ndmp_sxa_log_message;
ndm_dispatch_request_fn ndmp2_sxa_log_log;
ndm_dispatch_request_fn ndmp2_sxa_log_debug;
ndm_dispatch_request_fn ndmp_sxa_fh_add_file;
ndm_dispatch_request_fn ndmp_sxa_fh_add_dir;
ndm_dispatch_request_fn ndmp_sxa_fh_add_node;
ndm_dispatch_request_fn ndmp_sxa_mover_get_state;
ndm_dispatch_request_fn ndmp_sxa_mover_listen;
ndm_dispatch_request_fn ndmp_sxa_mover_continue;
ndm_dispatch_request_fn ndmp_sxa_mover_abort;
ndm_dispatch_request_fn ndmp_sxa_mover_stop;
ndm_dispatch_request_fn ndmp_sxa_mover_set_window;
ndm_dispatch_request_fn ndmp_sxa_mover_read;
ndm_dispatch_request_fn ndmp_sxa_mover_close;
ndm_dispatch_request_fn ndmp_sxa_mover_set_record_size;

#endif
