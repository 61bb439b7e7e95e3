/*
 * The control agent: it drives a filer's data service and a tape server's
 * tape and mover services through one backup or recover. Calls take and
 * give version 9 bodies; the connections' call hook translates. A call
 * returns 0 on success, the call hook's nonzero result, or -1 when a check
 * of the reply failed.
 */
#ifndef NDMP_AGENT_NDMA_CONTROL_H
#define NDMP_AGENT_NDMA_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "ndmp/agent/ndmagents.h"

/* Connections. */
int ndmca_connect_xxx_agent(struct ndm_session *sess, struct ndmconn **connp, const char *tag,
                            struct ndmagent *agent);
int ndmca_connect_data_agent(struct ndm_session *sess);
int ndmca_connect_tape_agent(struct ndm_session *sess);
int ndmca_connect_control_agent(struct ndm_session *sess);

/* Requests to the data service. */
int ndmca_data_get_state(struct ndm_session *sess);
int ndmca_data_start_backup(struct ndm_session *sess);
int ndmca_data_start_recover(struct ndm_session *sess);
int ndmca_data_abort(struct ndm_session *sess);
/* Longest waits of the control agent's connections for a connect and for
 * the next message; the variables start at the constants (tests lower them). */
enum { NDMCA_CONNECT_LIMIT_MS = 60 * 1000, NDMCA_REPLY_LIMIT_MS = 5 * 60 * 1000 };
extern int ndmca_connect_limit_ms;
extern int ndmca_reply_limit_ms;
/* How long a tape server has to greet and log the job in: one past its
 * limit of sessions refuses at once, so silence this long is taken as busy
 * and the job tries again (ndma_ctrl_busy_retry.h). */
enum { NDMCA_GREETING_LIMIT_MS = 30 * 1000 };
extern int ndmca_greeting_limit_ms;
/* Asks a running operation to stop: safe from any thread. */
void ndmca_request_abort(struct ndm_session *sess);
int ndmca_data_get_env(struct ndm_session *sess);
int ndmca_data_stop(struct ndm_session *sess);
int ndmca_data_listen(struct ndm_session *sess);
int ndmca_data_connect(struct ndm_session *sess);

/* Requests to the tape service. */
int ndmca_tape_open(struct ndm_session *sess);
int ndmca_tape_close(struct ndm_session *sess);
int ndmca_tape_get_state(struct ndm_session *sess);
int ndmca_tape_get_state_no_tattle(struct ndm_session *sess);
int ndmca_tape_mtio(struct ndm_session *sess, ndmp9_tape_mtio_op op, uint32_t count,
                    uint32_t *resid);
int ndmca_tape_write(struct ndm_session *sess, char *buf, unsigned count);
int ndmca_tape_read(struct ndm_session *sess, char *buf, unsigned count);

/* Requests to the mover. */
int ndmca_mover_get_state(struct ndm_session *sess);
int ndmca_mover_listen(struct ndm_session *sess);
int ndmca_mover_continue(struct ndm_session *sess);
int ndmca_mover_abort(struct ndm_session *sess);
int ndmca_mover_stop(struct ndm_session *sess);
int ndmca_mover_set_window(struct ndm_session *sess, uint64_t offset, uint64_t length);
int ndmca_mover_read(struct ndm_session *sess, uint64_t offset, uint64_t length);
int ndmca_mover_close(struct ndm_session *sess);
int ndmca_mover_set_record_size(struct ndm_session *sess);
int ndmca_mover_connect(struct ndm_session *sess);

/* Media: the simulated tape is one medium. */
int ndmca_media_load_first(struct ndm_session *sess);
int ndmca_media_load_next(struct ndm_session *sess);
int ndmca_media_load_current(struct ndm_session *sess);
int ndmca_media_open_tape(struct ndm_session *sess);
int ndmca_media_close_tape(struct ndm_session *sess);
int ndmca_media_unload_current(struct ndm_session *sess);
int ndmca_media_unload_best_effort(struct ndm_session *sess);
int ndmca_media_mtio_tape(struct ndm_session *sess, ndmp9_tape_mtio_op op, uint32_t count,
                          uint32_t *resid);
int ndmca_media_write_filemarks(struct ndm_session *sess);
int ndmca_media_set_window_current(struct ndm_session *sess);

/* Operations: 0 success, 1 success with doubts, else failure. */
int ndmca_control_agent(struct ndm_session *sess);
int ndmca_op_create_backup(struct ndm_session *sess);
int ndmca_op_recover_files(struct ndm_session *sess);
/* A recover's result from its LOG_FILE tallies: 1 when any name failed or
 * fewer names were reported OK than were asked for, else 0. */
int ndmca_recover_result(struct ndm_session *sess);

/* Steps of the operations. */
int ndmca_backup_recover_startup(struct ndm_session *sess);
int ndmca_monitor_startup(struct ndm_session *sess);
int ndmca_monitor_backup(struct ndm_session *sess);
int ndmca_monitor_recover(struct ndm_session *sess);
int ndmca_monitor_shutdown(struct ndm_session *sess);
int ndmca_monitor_get_states(struct ndm_session *sess);
int ndmca_monitor_get_post_backup_env(struct ndm_session *sess);
int ndmca_monitor_load_next(struct ndm_session *sess);
int ndmca_monitor_unload_last_tape(struct ndm_session *sess);
int ndmca_mon_wait_for_something(struct ndm_session *sess, int max_delay_secs, int progress);
int ndmca_monitor_progress(struct ndm_session *sess);

/* Passes a monitor keeps watching a data service that halted while the
 * mover stays active, before it gives the operation up. */
enum { NDMCA_DATA_HALTED_GRACE_PASSES = 3 };
/* Seconds each of those passes waits. */
enum { NDMCA_DATA_HALTED_GRACE_WAIT = 2 };

/* " left %lldKB" in `buf` when the data service's estimate of what is left
 * is valid and at least 1024 bytes, else null. */
enum { NDMCA_DATA_EST_SIZE = 64 };
char *ndmca_data_est(struct ndm_control_agent *ca, char *buf, size_t size);

#endif
