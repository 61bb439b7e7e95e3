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

enum Pid_File_Hold {
  PID_FILE_HELD,    // written, and locked for as long as this process lives
  PID_FILE_BUSY,    // another live process holds it and did not stop
  PID_FILE_FAILED,  // cannot be written (logged, errno set)
};

// How long a start waits for the pid file's lock.
const int PID_FILE_LOCK_WAIT_MS = 3000;

// Takes an exclusive lock on the pid file and writes `pid` into it as
// write_pid_file does, the new file locked before it takes the old one's
// place; `*held` gets the locked descriptor, which must stay open for as
// long as the lock is to last (forked children do not hold it): closing
// any other descriptor of the file in this process would drop it too. Two
// daemons started at once therefore cannot both believe they named
// themselves there. While another process holds the lock, the one the
// file names is stopped (kill_legacy_process) and the lock tried again,
// for up to `wait_ms`.
Pid_File_Hold hold_pid_file(const char* path, pid_t pid, int* held, int wait_ms = PID_FILE_LOCK_WAIT_MS);

// Removes the pid file at the end of the process that holds it through
// `held` (from hold_pid_file), so that it names no process that is gone;
// only while the path still names the held file and that file names
// `pid`. The lock is kept until the name is gone, then `held` is closed.
// True when it was removed; a failure other than a missing file is logged
// at LM_ERROR.
bool release_pid_file(const char* path, int held, pid_t pid);

#endif
