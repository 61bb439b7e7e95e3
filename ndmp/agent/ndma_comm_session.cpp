// The three ways a session runs: the tape server's daemon, which forks a
// child per connection; the child serving that connection; and a job's
// control agent.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ace/Service_Config.h>

#include "brt/path_conf.h"
#include "brt/inline_util.h"
#include "common/monotonic_clock.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_comm_job.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndmos_linux.h"

const char NDMA_REFUSED_TEXT[] = "The tape server serves its limit of sessions; try again later";
const char NDMA_SERVICE_CONFIG[] = "/etc/opt/brenvik/vellisk3/agent/ndmp/svc.conf";
int ndma_daemon_max_children = NDMA_DAEMON_MAX_CHILDREN;
int ndma_login_limit_s = NDMA_LOGIN_LIMIT_S;
int ndma_idle_limit_s = NDMA_IDLE_LIMIT_S;

namespace {

// The longest pause after an accept that failed for want of descriptors.
const int ACCEPT_BACKOFF_MAX_MS = 1000;
// How long the listening daemon waits for a connection before it looks
// whether a stop was asked for.
const int STOP_CHECK_MS = 200;
// How long sessions killed at a stop get to be gone.
const int KILL_WAIT_MS = 2000;
// How often a stopping daemon looks whether its sessions have ended.
const int STOP_STEP_MS = 10;

volatile sig_atomic_t stop_requested = 0;

void pause_ms(int ms) {
  if (ms <= 0) return;
  timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The accepted connection in a new child; the parent goes on listening.
// -1 in the parent when fork failed (the connection is closed), the
// child's pid in the parent otherwise, 0 in the child.
pid_t fork_for(int listen_fd, int fd) {
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    close(fd);
    return -1;
  }
  if (pid == 0) {
    close(listen_fd);
    return 0;
  }
  close(fd);
  return pid;
}

// Greets a peer with REFUSED and closes its connection.
void refuse(int fd) {
  ndmconn *conn = ndmconn_initialize(nullptr, "#TS");
  if (conn == nullptr) {
    close(fd);
    return;
  }
  ndmconn_refuse(conn, fd, NDMA_REFUSED_TEXT);  // a peer gone already needs no answer
  if (conn->chan.fd != fd) close(fd);           // not adopted
  ndmconn_destruct(conn);
}

// Drops the children that have ended. The program's SIGCHLD handler may
// have reaped one already (ECHILD); without a handler they are reaped here.
void forget_ended_children(std::vector<pid_t> &children) {
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](pid_t pid) {
                                  pid_t rc = waitpid(pid, nullptr, WNOHANG);
                                  return rc == pid || (rc < 0 && errno == ECHILD);
                                }),
                 children.end());
}

// Waits up to `wait_ms` for every child to end; reaps them.
void wait_children(std::vector<pid_t> &children, int wait_ms) {
  for (int waited = 0; !children.empty() && waited < wait_ms; waited += STOP_STEP_MS) {
    pause_ms(STOP_STEP_MS);
    forget_ended_children(children);
  }
}

// SIGTERM to every session, SIGKILL to those still there after the wait.
void stop_children(std::vector<pid_t> &children) {
  // While SIGCHLD is held back no session is reaped behind our back, so no
  // pid signalled here can have passed to another process.
  sigset_t hold, before;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  sigprocmask(SIG_BLOCK, &hold, &before);
  forget_ended_children(children);
  for (pid_t pid : children) kill(pid, SIGTERM);
  wait_children(children, NDMA_STOP_WAIT_MS);
  for (pid_t pid : children) kill(pid, SIGKILL);
  wait_children(children, KILL_WAIT_MS);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Whether a request waits to be read: one that arrived while the last was
// being served is not silence, however long that took.
bool peer_has_spoken(ndmconn *conn) {
  if (conn->chan.end_ix > conn->chan.beg_ix) return true;
  pollfd p{conn->chan.fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

void ndma_daemon_request_stop(void) { stop_requested = 1; }

bool ndma_accept_error_is_transient(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

int ndma_accept_backoff_ms(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return 100;
    default:
      return 0;
  }
}

int ndma_daemon_session(struct ndm_session *sess) {
  int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd < 0) {
    perror("socket");
    return NDMA_ERR_SOCKET;
  }
  ndmos_condition_listen_socket(listen_fd);

  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(NDMA_DAEMON_PORT);
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  // An address that is not dotted IPv4 is refused rather than taken as the
  // all-ones address, which some systems let a socket bind to.
  bool bad_addr = sess->param.bind_addr && inet_pton(AF_INET, sess->param.bind_addr, &sin.sin_addr) != 1;
  if (bad_addr) errno = EADDRNOTAVAIL;
  if (bad_addr || bind(listen_fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
    perror("bind");
    close(listen_fd);
    return NDMA_ERR_BIND;
  }
  if (listen(listen_fd, NDMA_LISTEN_BACKLOG) < 0) {
    perror("listen");
    close(listen_fd);
    return NDMA_ERR_LISTEN;
  }

  int backoff_ms = 0;
  bool at_limit = false;
  std::vector<pid_t> children;
  for (;;) {
    if (stop_requested) {
      close(listen_fd);
      stop_children(children);
      return NDMA_ERR_OK;
    }
    // Ended sessions leave no zombie while no peer comes.
    forget_ended_children(children);
    // Not blocked in accept, so that a stop asked for is seen in time.
    pollfd waiting = {listen_fd, POLLIN, 0};
    if (poll(&waiting, 1, STOP_CHECK_MS) <= 0) continue;
    int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      int err = errno;
      if (!ndma_accept_error_is_transient(err)) {
        perror("accept");
        close(listen_fd);
        return NDMA_ERR_ACCEPT;
      }
      // Out of descriptors: wait longer each time, up to a bound.
      int step = ndma_accept_backoff_ms(err);
      backoff_ms = step ? std::min(ACCEPT_BACKOFF_MAX_MS, backoff_ms ? backoff_ms * 2 : step) : 0;
      pause_ms(backoff_ms);
      continue;
    }
    backoff_ms = 0;
    // At the limit a peer is refused at once, so that no peer can make the
    // daemon fork without bound and none waits on a place that may not
    // free for hours: its job tries again.
    forget_ended_children(children);
    const int limit = std::max(1, ndma_daemon_max_children);
    const bool full = children.size() >= static_cast<size_t>(limit);
    if (full != at_limit)
      ndma_ace_logf(sess, nullptr, LM_NOTICE,
                    full ? "Serving the limit of %d sessions: further peers are refused until one ends"
                         : "Below the limit of %d sessions again: peers are served",
                    limit);
    at_limit = full;
    if (full) {
      refuse(fd);
      continue;
    }
    pid_t child = fork_for(listen_fd, fd);
    if (child == 0) {
      ndma_server_session(sess, fd);
      return NDMA_ERR_CHILD_PROC_EXIT;
    }
    if (child > 0) children.push_back(child);
  }
}

bool load_service(const char *path) {
  std::string file;
  if (path == nullptr) {
    file = Path_Conf(NDMA_SERVICE_CONFIG, nullptr, false, nullptr, 0).str();
  } else {
    file = path;
  }
  if (!is_regular_file(file.c_str())) {
    ACE_ERROR((LM_ERROR, "svc.conf file %C not found.\n", file.c_str()));
    return false;
  }
  char arg0[] = "dummy";
  char arg1[] = "-f";
  ACE_TCHAR *argv[] = {arg0, arg1, const_cast<char *>(file.c_str()), nullptr};
  if (ACE_Service_Config::open(3, argv, ACE_DEFAULT_LOGGER_KEY, false, true, true) != 0) {
    ACE_ERROR((LM_ERROR, "Failed to load services through reading %C .\n", file.c_str()));
    return false;
  }
  return true;
}

int ndma_server_session(struct ndm_session *sess, int fd) {
  if (!load_service(nullptr)) {
    ndma_ace_logf(sess, nullptr, LM_INFO, "Failed to load service");
    close(fd);
    return -1;
  }
  int rc = ndma_session_initialize(sess);
  if (rc) return rc;
  rc = ndma_session_commission(sess);
  if (rc) return rc;

  sockaddr_in sin;
  socklen_t len = sizeof sin;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) < 0) {
    perror("getsockname");
  } else {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    ndma_ace_logf(sess, nullptr, LM_INFO, "Connection accepted to %s", text);
  }

  ndmconn *conn = ndmconn_initialize(nullptr, "#TS");
  if (conn == nullptr) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "can't init connection");
    close(fd);
    return -1;
  }
  ndmconn_set_snoop(conn, &sess->param.log, sess->param.log_level);
  if (ndmconn_accept(conn, fd) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "can't accept connection: %s", ndmconn_get_err_msg(conn));
    ndmconn_destruct(conn);
    ndma_session_decommission(sess);
    return -1;
  }
  conn->call = ndma_call;
  conn->context = sess;
  sess->plumb.control = conn;

  // A peer that never logs in, or logs in and then sends nothing while no
  // byte of an image moves, must not pin this process: an ACTIVE mover on a
  // stream that has gone silent is no work.
  const int64_t accepted = monotonic_now_ms();
  int64_t last_busy = accepted;
  conn->received_ms = accepted;
  unsigned long long streamed = sess->plumb.image_stream.chan()->n_moved;
  while (!conn->chan.eof) {
    int64_t wait_ms = 1000 * 1000;
    const int64_t now = monotonic_now_ms();
    const unsigned long long moved = sess->plumb.image_stream.chan()->n_moved;
    if (moved != streamed) last_busy = now;
    streamed = moved;
    if (!sess->conn_authorized) {
      const int64_t left = ndma_login_limit_s * 1000LL - (now - accepted);
      if (left <= 0) {
        ndma_ace_logf(sess, nullptr, LM_NOTICE, "Peer did not log in within %d s, closing", ndma_login_limit_s);
        break;
      }
      wait_ms = std::min(wait_ms, left);
    } else {
      const int64_t left = ndma_idle_limit_s * 1000LL - (now - std::max<int64_t>(last_busy, conn->received_ms));
      if (left <= 0 && !peer_has_spoken(conn)) {
        ndma_ace_logf(sess, nullptr, LM_NOTICE, "Peer sent no request%s for %d s, closing",
                      sess->tape_acb.is_mover_active() ? " and the image stream moved nothing" : "",
                      ndma_idle_limit_s);
        break;
      }
      wait_ms = std::max<int64_t>(0, std::min(wait_ms, left));
    }
    const int64_t received = conn->received_ms;
    // The step waits in whole seconds: round up, so as not to spin.
    ndma_session_quantum(sess, static_cast<int>((wait_ms + 999) / 1000));
    // A slow request (a TAPE_OPEN on a loaded pool, say) is not the peer's
    // silence: the quiet time starts when its answer went out.
    if (conn->received_ms != received) last_busy = monotonic_now_ms();
  }

  ndma_session_decommission(sess);
  ACE_Service_Config::close();
  return 0;
}

int ndma_client_session(struct ndm_session *sess) {
  if (ndma_job_audit(&sess->control_acb.job) != 0) return -1;
  int rc = ndma_session_initialize(sess);
  if (rc) return rc;
  rc = ndma_session_commission(sess);
  if (rc) return rc;
  rc = ndmca_connect_control_agent(sess);
  if (rc) return rc;
  // Requests the control agent serves itself pass the session's gates.
  sess->conn_open = 1;
  sess->conn_authorized = 1;
  rc = ndmca_control_agent(sess);
  ndma_session_decommission(sess);
  return rc;
}
