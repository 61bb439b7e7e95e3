// tapesrvd's log: every line it writes, through the log facility or
// straight to standard error (perror, usage and start-up failures), is a
// record "time@LM_PRIORITY@text", the form whose priority the manager's
// line handler keeps. A line of its own on standard error is an error.
#ifndef NDMP_CMD_SERVER_LOG_H
#define NDMP_CMD_SERVER_LOG_H

#include <cstddef>
#include <string>

// Makes standard error a stream of records; 0, or -1 with errno set.
int init_server_log();

// `line` (without its line end) as one record with its line end: as it is
// when it is a record already, else as an error record stamped now.
std::string server_log_record(const char* line, size_t length);

#endif
