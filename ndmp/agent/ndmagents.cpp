/*
 * Constructors of the session structures: they zero the C structures and counters and set the
 * protocol defaults, and the plumbing releases its owned connections when destroyed, destroying a
 * shared one once.
 */
#include "ndmp/agent/ndmagents.h"

#include <string.h>

// The agent structures are zeroed, so their conn_type of 0 reads as not given.
ndm_job_param::ndm_job_param()
    : operation(0),
      time_limit(0),
      bu_type(nullptr),
      tape_busy_retry_s(0),
      tape_device(nullptr),
      tape_timeout(0),
      record_size(0),
      use_eject(0),
      n_dir_entry(0),
      root_node(0) {
  memset(&data_agent, 0, sizeof data_agent);
  memset(&tape_agent, 0, sizeof tape_agent);
  memset(&index_log, 0, sizeof index_log);
}

// data_halt_reason starts at -1 for no halt seen, the mode defaults are READ, and the protocol
// structures are zeroed for the notices and state replies to fill.
ndm_control_agent::ndm_control_agent()
    : swap_connect(0),
      has_tcp_addr(0),
      has_local_addr(0),
      data_op(NDMP9_DATA_OP_NOACTION),
      pending_notify_data_read(0),
      pending_notify_data_halted(0),
      recover_log_file_count(0),
      recover_log_file_ok(0),
      recover_log_file_error(0),
      mover_mode(NDMP9_MOVER_MODE_READ),
      pending_notify_mover_paused(0),
      pending_notify_mover_halted(0),
      tape_mode(NDMP9_TAPE_READ_MODE),
      cur_media_ix(0),
      media_is_loaded(0),
      tape_close_answered_ok(0),
      backup_start_sent(0),
      data_halt_reason(-1),
      mover_halt_bytes(0),
      is_label_op(0),
      tape_refused_message(0),
      tape_refused_error(NDMP9_NO_ERR) {
  memset(&data_state, 0, sizeof data_state);
  memset(&last_notify_data_read, 0, sizeof last_notify_data_read);
  memset(&data_addr, 0, sizeof data_addr);
  memset(&mover_addr, 0, sizeof mover_addr);
  memset(&mover_state, 0, sizeof mover_state);
  memset(&last_notify_mover_paused, 0, sizeof last_notify_mover_paused);
  memset(&tape_state, 0, sizeof tape_state);
  tape_error[0] = '\0';
}

ndm_plumbing::ndm_plumbing() : control(nullptr), data(nullptr), tape(nullptr) {
  image_stream.initialize();
}

ndm_plumbing::~ndm_plumbing() { release_connections(); }

void ndm_plumbing::release_connections() {
  struct ndmconn *conns[3] = {control, data, tape};
  // If control, data and tape are one connection, it is destroyed at i 0 and seen as a duplicate
  // at 1 and 2; nulling afterwards makes a second call, such as the destructor's, destroy nothing.
  for (int i = 0; i < 3; i++) {
    bool seen = false;
    for (int j = 0; j < i; j++) seen = seen || conns[j] == conns[i];
    if (conns[i] && !seen) ndmconn_destruct(conns[i]);
  }
  control = data = tape = nullptr;
}

ndm_session::ndm_session()
    : notifier(nullptr), conn_open(0), conn_authorized(0), md5_challenge_valid(0),
      connect_status(0), abort_requested(0) {
  plumb.image_stream.initialize();
  memset(&param, 0, sizeof param);
  memset(&config_info, 0, sizeof config_info);
}
