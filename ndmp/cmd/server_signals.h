// Signals of the tape server's listening process.
#ifndef NDMP_CMD_SERVER_SIGNALS_H
#define NDMP_CMD_SERVER_SIGNALS_H

// Reaps every ended child for SIGCHLD; errno is left as it was.
void sig_chld(int sig);

// sig_chld for SIGCHLD; calls it interrupts are restarted. 0, or -1 with
// errno.
int install_sig_chld();

// SIGHUP is ignored, by the daemon and the sessions it forks: it runs
// apart from any terminal, and whoever supervises it stops it with SIGTERM.
// 0, or -1 with errno.
int ignore_sig_hup();

// SIGTERM stops the daemon loop, which passes it on to the sessions, ends
// with SIGKILL those still there after a short wait, and returns, so that
// the program exits with status 0 and leaves no process behind. Children
// forked afterwards get the default action back, so that SIGTERM ends a
// session at once. 0, or -1 with errno.
int install_stop_on_term();

#endif
