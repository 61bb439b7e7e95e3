/*
 * The session loops: the tape server's listening daemon and the child that
 * serves one connection, a job's control-agent run, and the one step all
 * of them repeat. Also the session's log lines.
 */
#ifndef NDMP_AGENT_NDMA_COMM_SESSION_H
#define NDMP_AGENT_NDMA_COMM_SESSION_H

#include <stdarg.h>
#include <sys/socket.h>

#include "ndmp/agent/ndmagents.h"

/* Port the daemon listens on. */
enum { NDMA_DAEMON_PORT = 10000 };
/* Connections the daemon's socket holds before it accepts them: the
 * system's bound, as many jobs may connect at once. */
enum { NDMA_LISTEN_BACKLOG = SOMAXCONN };
/* Sessions the daemon serves at once; a further peer is greeted with
 * REFUSED and NDMA_REFUSED_TEXT, and closed, so that its job tries again.
 * The variable starts at the constant (tests lower it). */
enum { NDMA_DAEMON_MAX_CHILDREN = 64 };
extern int ndma_daemon_max_children;
extern const char NDMA_REFUSED_TEXT[];
/* Seconds a served peer has to log in before its connection is closed. */
enum { NDMA_LOGIN_LIMIT_S = 60 };
extern int ndma_login_limit_s;
/* Seconds a logged-in peer may send no request while no byte of the image
 * stream moves before its connection is closed: idle sessions, and those
 * whose stream stalled, must not hold every one of the daemon's places (nor
 * a device). */
enum { NDMA_IDLE_LIMIT_S = 300 };
extern int ndma_idle_limit_s;

/* An ndm_agent_error value; NDMA_ERR_CHILD_PROC_EXIT in a child after its
 * session ended; in the listening parent NDMA_ERR_OK once a stop was asked
 * for, else only on failure. */
int ndma_daemon_session(struct ndm_session *sess);
/* Asks the daemon loop to stop: it stops listening, sends SIGTERM to the
 * sessions it forked, waits up to NDMA_STOP_WAIT_MS for them to end, ends
 * what is left with SIGKILL and reaps it all, so that nothing of the
 * daemon is left when it returns. Safe in a signal handler. */
void ndma_daemon_request_stop(void);
enum { NDMA_STOP_WAIT_MS = 2000 };
/* 0 after the connection ended; -1 when the services or the connection
 * cannot be set up. */
int ndma_server_session(struct ndm_session *sess, int fd);
/* The control agent's run: 0 success, 1 with doubts, else failure. */
int ndma_client_session(struct ndm_session *sess);

int ndma_session_quantum(struct ndm_session *sess, int max_delay);
int ndma_session_distribute_quantum(struct ndm_session *sess);
int ndma_session_initialize(struct ndm_session *sess);
int ndma_session_commission(struct ndm_session *sess);
int ndma_session_decommission(struct ndm_session *sess);

/* Where a child's service configuration lies unless one is given. */
extern const char NDMA_SERVICE_CONFIG[];
/* Loads the child's services from `path`, or from NDMA_SERVICE_CONFIG
 * under the product root when null. */
bool load_service(const char *path);

/* Whether accept() failing with `err` is worth another try: the peer gave
 * up, a signal came, or descriptors ran out for a moment. */
bool ndma_accept_error_is_transient(int err);
/* Milliseconds to wait before the next accept after `err`. */
int ndma_accept_backoff_ms(int err);

void ndma_logf(struct ndm_session *sess, const char *tag, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void ndma_logfv(struct ndm_session *sess, const char *tag, int level, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
void ndma_ace_logf(struct ndm_session *sess, const char *tag, ACE_Log_Priority priority, const char *fmt,
                   ...) __attribute__((format(printf, 4, 5)));
void ndma_ace_logfv(struct ndm_session *sess, const char *tag, ACE_Log_Priority priority, const char *fmt,
                    va_list ap) __attribute__((format(printf, 4, 0)));

#endif
