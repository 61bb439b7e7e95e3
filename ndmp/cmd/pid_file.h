// The tape server's pid file, which the next start reads to stop this one.
#ifndef NDMP_CMD_PID_FILE_H
#define NDMP_CMD_PID_FILE_H

#include <sys/types.h>

// Mode of the pid file, whatever the umask.
const mode_t PID_FILE_MODE = 0640;

// Writes `pid` in decimal digits, with no line end, to `path` with mode
// PID_FILE_MODE: into a fresh file in the same folder, renamed over `path`
// once complete, so a reader never sees part of it. Refused when that
// folder is writable by others (anyone could put another pid there). False,
// with the reason logged at LM_ERROR and errno set, on any failure; `path`
// is then as it was.
bool write_pid_file(const char* path, pid_t pid);

#endif
