// Stopping an earlier instance of this program named by its pid file.
#ifndef PLATFORM_RUNTIME_LEGACY_PROCESS_H
#define PLATFORM_RUNTIME_LEGACY_PROCESS_H

#include <sys/types.h>

#include <string>

const int LEGACY_TERM_WAIT_MS = 10000;

// The pid a pid file names: 0 for a missing, empty or garbled file, -1
// with errno when it cannot be read.
pid_t read_pid_file(const std::string& pidfile);
// The same from the start of the open file `fd`, whatever its offset.
pid_t read_pid_from(int fd);

// Stops the process the pid file names when it is a live process of the
// same program as this one (same executable), never this process and never
// a pid of 1 or less: SIGTERM, then SIGKILL when it has not ended after
// `term_wait_ms`. 0 when nothing is left to stop: the file is missing,
// empty or holds no pid, the process is gone or runs another program.
// -1 with errno when the file cannot be read or the process outlives
// SIGKILL's wait.
int kill_legacy_process(const std::string& pidfile, int term_wait_ms = LEGACY_TERM_WAIT_MS);

#endif
