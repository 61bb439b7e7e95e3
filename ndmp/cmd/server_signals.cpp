/*
 * Sets the listening process's signal handling: SIGCHLD reaps children, SIGHUP and SIGPIPE are
 * ignored, and SIGTERM or SIGINT record the first stopping signal in stopped_by and ask the daemon
 * loop to stop. A fork handler, registered once, gives each forked child default SIGTERM and
 * ignored SIGINT.
 */
#include "ndmp/cmd/server_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ndmp/agent/ndma_comm_session.h"

namespace {

volatile sig_atomic_t stopped_by = 0;

void stop_on_signal(int sig) {
  // The first one is what asked; a second only hurries nothing.
  if (stopped_by == 0) stopped_by = sig;
  ndma_daemon_request_stop();
}

void session_signals_in_child() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_IGN);
}

int install(int sig, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(sig, &action, nullptr);
}

}  // namespace

void sig_chld(int sig) {
  if (sig != SIGCHLD) return;
  const int saved = errno;
  // Loops because several children that ended together may raise one SIGCHLD; WNOHANG ends the
  // loop once none is left to reap.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

int install_sig_chld() { return install(SIGCHLD, sig_chld, SA_RESTART | SA_NOCLDSTOP); }

int ignore_sig_hup() { return install(SIGHUP, SIG_IGN, 0); }

int ignore_sig_pipe() { return install(SIGPIPE, SIG_IGN, 0); }

int install_stop_signals() {
  // Guards pthread_atfork, so calling this again reinstalls the handlers without registering the
  // child hook twice.
  static bool registered = false;
  if (!registered) {
    const int rc = pthread_atfork(nullptr, nullptr, session_signals_in_child);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
    registered = true;
  }
  if (install(SIGTERM, stop_on_signal, 0) != 0) return -1;
  return install(SIGINT, stop_on_signal, 0);
}

int stop_signal() { return stopped_by; }

const char* stop_signal_name() {
  switch (stopped_by) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "no signal";
  }
}
