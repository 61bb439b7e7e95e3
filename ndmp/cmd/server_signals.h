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

// SIGPIPE is ignored, by the daemon and the sessions it forks: a peer that
// went away costs a failed write, never the process. 0, or -1 with errno.
int ignore_sig_pipe();

// SIGTERM and SIGINT stop the daemon loop, which passes SIGTERM on to the
// sessions, ends with SIGKILL those still there after a short wait, and
// returns, so that the program exits with status 0 and leaves no process
// behind. Children forked afterwards get SIGTERM's default action back, so
// that the daemon's SIGTERM ends a session at once, and ignore SIGINT: a
// terminal's Ctrl-C reaches its whole process group, and a session must be
// ended by the daemon, not by the key, in the middle of whatever it does.
// 0, or -1 with errno.
int install_stop_signals();

// The signal that asked the daemon to stop, 0 while none did.
int stop_signal();
// Its name ("SIGTERM", "SIGINT"), or "no signal".
const char* stop_signal_name();

#endif
