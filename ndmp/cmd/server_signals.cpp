#include "ndmp/cmd/server_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ndmp/agent/ndma_comm_session.h"

namespace {

void stop_on_term(int) { ndma_daemon_request_stop(); }

void default_term_in_child() { signal(SIGTERM, SIG_DFL); }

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
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

int install_sig_chld() { return install(SIGCHLD, sig_chld, SA_RESTART | SA_NOCLDSTOP); }

int ignore_sig_hup() { return install(SIGHUP, SIG_IGN, 0); }

int install_stop_on_term() {
  static bool registered = false;
  if (!registered) {
    const int rc = pthread_atfork(nullptr, nullptr, default_term_in_child);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
    registered = true;
  }
  return install(SIGTERM, stop_on_term, 0);
}
