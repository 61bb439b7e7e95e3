// Handlers that do not serve their requests yet: the dispatcher answers
// them NOT_SUPPORTED (posts stay unanswered).
#include "ndmp/agent/ndma_comm_dispatch.h"

// Each expansion defines a handler with the dispatcher's signature that ignores all three
// arguments and returns -1, the one body every handler listed below shares.
#define NDMA_UNSERVED(name) \
  int name(struct ndm_session *, struct ndmp_xa_buf *, struct ndmconn *) { return -1; }

// The names span tape, mover, notification, log and file-history requests plus one version 2
// config request; none of these handlers reads or writes the session.
NDMA_UNSERVED(ndmp2_sxa_config_get_butype_attr)
NDMA_UNSERVED(ndmp_sxa_tape_open)
NDMA_UNSERVED(ndmp_sxa_tape_close)
NDMA_UNSERVED(ndmp_sxa_tape_get_state)
NDMA_UNSERVED(ndmp_sxa_tape_mtio)
NDMA_UNSERVED(ndmp_sxa_notify_data_halted)
NDMA_UNSERVED(ndmp_sxa_notify_connected)
NDMA_UNSERVED(ndmp_sxa_notify_mover_halted)
NDMA_UNSERVED(ndmp_sxa_notify_mover_paused)
NDMA_UNSERVED(ndmp_sxa_notify_data_read)
NDMA_UNSERVED(ndmp_sxa_log_file)
NDMA_UNSERVED(ndmp_sxa_log_message)
NDMA_UNSERVED(ndmp2_sxa_log_log)
NDMA_UNSERVED(ndmp2_sxa_log_debug)
NDMA_UNSERVED(ndmp_sxa_fh_add_file)
NDMA_UNSERVED(ndmp_sxa_fh_add_dir)
NDMA_UNSERVED(ndmp_sxa_fh_add_node)
NDMA_UNSERVED(ndmp_sxa_mover_get_state)
NDMA_UNSERVED(ndmp_sxa_mover_listen)
NDMA_UNSERVED(ndmp_sxa_mover_continue)
NDMA_UNSERVED(ndmp_sxa_mover_abort)
NDMA_UNSERVED(ndmp_sxa_mover_stop)
NDMA_UNSERVED(ndmp_sxa_mover_set_window)
NDMA_UNSERVED(ndmp_sxa_mover_read)
NDMA_UNSERVED(ndmp_sxa_mover_close)
NDMA_UNSERVED(ndmp_sxa_mover_set_record_size)
