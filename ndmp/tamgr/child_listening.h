// Whether a child has come far enough to serve: a server that has bound
// and listens on its TCP port, as the system itself shows it.
#ifndef NDMP_TAMGR_CHILD_LISTENING_H
#define NDMP_TAMGR_CHILD_LISTENING_H

#include <sys/types.h>

enum class Child_Listening {
  listening,  // it holds a TCP socket in the listening state
  not_yet,    // it runs and listens on nothing
  ended,      // it has ended (or is no process at all)
};

Child_Listening child_listening(pid_t pid);

#endif
