// The session the tape server's daemon loop runs, set up from its
// configuration.
#ifndef NDMP_CMD_SERVER_SESSION_H
#define NDMP_CMD_SERVER_SESSION_H

#include "ndmp/agent/ndmagents.h"
#include "ndmp/cmd/server_config.h"

// Session parameters logged through ACE, at level 9 when ACE's debug switch
// is on (else 1), listening on the configured address, and the tape agent
// pointed at the configured product server. `config` must outlive the
// session.
void init_server_session(ndm_session& sess, const ndmp::Server_Config& config);

#endif
