/*
 * Turns a wait status into words for a log.
 */
#include "platform/process/exit_status.h"

#include <sys/wait.h>

std::string exit_status_text(ACE_exitcode status) {
  // -1 is tested before the wait macros because it is not a wait status.
  if (status == -1) return "ended with an unknown status";
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : "");
  // For example, a stopped or continued child.
  return "ended with wait status " + std::to_string(status);
}
