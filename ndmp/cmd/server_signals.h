// Signals of the tape server's listening process.
#ifndef NDMP_CMD_SERVER_SIGNALS_H
#define NDMP_CMD_SERVER_SIGNALS_H

// Reaps every ended child for SIGCHLD; errno is left as it was.
void sig_chld(int sig);

// sig_chld for SIGCHLD; calls it interrupts are restarted. 0, or -1 with
// errno.
int install_sig_chld();

// SIGTERM ends this process at once with exit status 0: the listening
// process holds nothing that needs more. Children forked afterwards get
// the default action back, so that SIGTERM ends a session as it always
// did. 0, or -1 with errno.
int install_stop_on_term();

#endif
