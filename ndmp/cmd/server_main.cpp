// tapesrvd <config_path> <pidfile>: the NDMP tape server. Stops the
// instance the pid file names, takes its place and serves each connection
// in a child process.
#include <ace/Log_Msg.h>
#include <ace/Service_Config.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/cmd/key_service.h"
#include "ndmp/cmd/pid_file.h"
#include "ndmp/cmd/server_config.h"
#include "ndmp/cmd/server_log.h"
#include "ndmp/cmd/server_session.h"
#include "ndmp/cmd/server_signals.h"
#include "platform/runtime/legacy_process.h"

static const char USAGE[] = "Usage: %s <config_path> <pidfile>\n";

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "tapesrvd";
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf(USAGE, program);
    return 0;
  }
  // Exactly the two paths: anything else is a mistake that must not start
  // a server with half of what was meant.
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
    fprintf(stderr, USAGE, program);
    return -1;
  }
  const char* config_path = argv[1];
  const char* pidfile = argv[2];
  if (init_server_log() != 0) fprintf(stderr, "Failed to set up the log, errno=%d, %m\n", errno);
  if (ignore_sig_hup() != 0) {
    fprintf(stderr, "Failed to ignore SIGHUP, errno=%d\n", errno);
    return -1;
  }
  if (ignore_sig_pipe() != 0) {
    fprintf(stderr, "Failed to ignore SIGPIPE, errno=%d\n", errno);
    return -1;
  }

  if (kill_legacy_process(pidfile) != 0) {
    fprintf(stderr, "Failed to kill legacy process from %s, errno=%d, %m\n", pidfile, errno);
    return -1;
  }
  int pid_file_fd = -1;
  switch (hold_pid_file(pidfile, getpid(), &pid_file_fd)) {
    case PID_FILE_HELD:
      break;
    case PID_FILE_BUSY:
      fprintf(stderr, "Another tapesrvd holds the pid file %s and did not stop; not started\n", pidfile);
      return -1;
    case PID_FILE_FAILED:
      fprintf(stderr, "Failed to write pid to '%s'\n", pidfile);
      return -1;
  }
  if (install_sig_chld() != 0) {
    fprintf(stderr, "Failed to set SIGCHLD signal handler, errno=%d\n", errno);
    return -1;
  }
  if (!load_key_service()) {
    ACE_ERROR((LM_ERROR, "Failed to load services\n"));
    return -1;
  }
  ndmp::Server_Config config;
  if (!config.load(config_path)) return -1;
  if (install_stop_signals() != 0) {
    fprintf(stderr, "Failed to set SIGTERM and SIGINT signal handlers, errno=%d\n", errno);
    return -1;
  }

  std::unique_ptr<ndm_session> sess(new ndm_session);
  init_server_session(*sess, config);
  const int rc = ndma_daemon_session(sess.get());
  // The daemon loop ends well only when SIGTERM or SIGINT asked it to; its
  // sessions have ended by then, so nothing is left that the pid file names.
  if (rc == NDMA_ERR_OK) {
    ACE_DEBUG((LM_INFO, "tapesrvd %d stopped by %C\n", static_cast<int>(getpid()), stop_signal_name()));
    release_pid_file(pidfile, pid_file_fd, getpid());
  }
  // A child's session closed its services itself.
  if (rc != NDMA_ERR_CHILD_PROC_EXIT) ACE_Service_Config::close();
  sess.reset();
  // A session's child, or the daemon stopped by a signal.
  if (rc == NDMA_ERR_CHILD_PROC_EXIT || rc == NDMA_ERR_OK) return 0;
  // The listener failed: say so to whoever restarts us.
  return rc > 0 ? rc : 1;
}
