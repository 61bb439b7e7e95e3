// A child's wait status as a person reads it.
#ifndef PLATFORM_PROCESS_EXIT_STATUS_H
#define PLATFORM_PROCESS_EXIT_STATUS_H

#include <ace/Process.h>

#include <string>

// "exited with code 2", "killed by signal 9", "killed by signal 11 (core
// dumped)"; -1, a status that was lost, is "ended with an unknown status".
std::string exit_status_text(ACE_exitcode status);

#endif
