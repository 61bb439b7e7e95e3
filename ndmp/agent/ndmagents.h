/*
 * One NDMP session of the agent library, for the tape server's child and
 * for a job's control agent alike: the control agent's state with the
 * job's parameters, the tape agent and mover, the connections and image
 * stream, logging and listening parameters, the server's configuration
 * information and the connection's authentication state. Every session
 * function takes the session by pointer; nothing here is global.
 */
#ifndef NDMP_AGENT_NDMAGENTS_H
#define NDMP_AGENT_NDMAGENTS_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "ndmp/agent/image_stream.h"
#include "ndmp/agent/tape_agent.h"
#include "ndmp/core/ndmconn.h"
#include "ndmp/core/ndmlog.h"
#include "ndmp/core/ndmp_msg_buf.h"

/* Filled by the session's owner before the session starts; no constructor. */
struct ndm_session_param {
  struct ndmlog log;
  const char *log_tag; /* null prints as "???" */
  int log_level;       /* also the snoop level of the session's connections */
  int monitor_max_count;
  const char *bind_addr; /* dotted IPv4 for listening sockets; null = any; not owned */
};

typedef std::map<std::string, std::string> ndm_env_table;

enum { NDM_MAX_NLIST = 10240 };

/* A recover's name list. The arrays always hold NDM_MAX_NLIST entries; they
 * live on the heap so that a session fits a thread's stack. Path strings
 * are not owned. */
struct ndm_nlist_table {
  int n_nlist;
  std::vector<ndmp9_name> nlist;
  std::vector<ndmp9_error> result_err;
  std::vector<uint32_t> result_count;

  ndm_nlist_table()
      : n_nlist(0), nlist(NDM_MAX_NLIST), result_err(NDM_MAX_NLIST), result_count(NDM_MAX_NLIST) {}
};

/* Operation codes of a control-agent run: 0x100 plus a letter. */
enum {
  NDM_JOB_OP_INIT_LABELS = 0x100 + 'I',
  NDM_JOB_OP_LIST_LABELS = 0x100 + 'L',
  NDM_JOB_OP_BACKUP = 0x100 + 'c',
  NDM_JOB_OP_QUERY_AGENTS = 0x100 + 'q',
  NDM_JOB_OP_TOC = 0x100 + 't',
  NDM_JOB_OP_EXTRACT = 0x100 + 'x'
};

/* What one control-agent run does. */
struct ndm_job_param {
  int operation;
  int time_limit; /* seconds; above 0 it limits every reply */
  struct ndmagent data_agent; /* conn_type 0 = not given */
  char *bu_type;              /* not owned */
  ndm_env_table env_tab;
  ndm_nlist_table nlist_tab;
  ndm_env_table result_env_tab;
  struct ndmlog index_log;
  struct ndmagent tape_agent; /* conn_type 0 = the data agent's connection serves */
  /* Seconds a busy tape agent is tried again; 0: NDMCA_BUSY_RETRY_DEFAULT_S. */
  int tape_busy_retry_s;
  char *tape_device;          /* not owned */
  uint32_t tape_timeout;
  uint32_t record_size;
  uint32_t use_eject;
  unsigned long n_dir_entry;
  uint64_t root_node;

  ndm_job_param();
  ndm_job_param(const ndm_job_param &other) = default;
  /* Member-wise; bu_type, tape_device and the name-list paths are shared. */
  ndm_job_param &operator=(const ndm_job_param &other) = default;
  ~ndm_job_param() = default;
};

struct ndm_control_agent {
  ndm_job_param job;
  uint32_t swap_connect;
  uint32_t has_tcp_addr;
  uint32_t has_local_addr;
  ndmp9_data_operation data_op;
  ndmp9_data_get_state_reply data_state;
  uint32_t pending_notify_data_read;
  uint32_t pending_notify_data_halted;
  ndmp9_notify_data_read_request last_notify_data_read;
  ndmp9_addr data_addr;
  int recover_log_file_count;
  int recover_log_file_ok;
  int recover_log_file_error;
  ndmp9_addr mover_addr;
  ndmp9_mover_mode mover_mode;
  ndmp9_mover_get_state_reply mover_state;
  uint32_t pending_notify_mover_paused;
  uint32_t pending_notify_mover_halted;
  ndmp9_notify_mover_paused_request last_notify_mover_paused;
  ndmp9_tape_open_mode tape_mode;
  ndmp9_tape_get_state_reply tape_state;
  int cur_media_ix;
  uint32_t media_is_loaded;
  /* The tape agent answered a TAPE_CLOSE of this session without error:
   * it published the image the session wrote, under the name the session
   * gave. Only then is an image of that name known to be the session's. */
  uint32_t tape_close_answered_ok;
  /* DATA_START_BACKUP was sent: the filer may have dated the backup's
   * level, whatever comes of the session. */
  uint32_t backup_start_sent;
  /* Why the filer's data service halted, once the session saw it halt
   * (the state goes back to idle afterwards); -1 before. A filer dates
   * only a backup that halted SUCCESSFUL. */
  int data_halt_reason;
  /* The bytes the mover had written when the session saw it halted (the
   * stop that follows clears its count); 0 before. A backup's image
   * summary tells the same. */
  uint64_t mover_halt_bytes;
  uint32_t is_label_op;
  /* The last error the tape agent posted, as one bounded line: why its
   * storage failed a write, a close or a link. Empty when none. */
  char tape_error[1024];
  /* The first TAPE_OPEN or TAPE_CLOSE the tape agent answered with an
   * error, and that error; 0 and NDMP9_NO_ERR when none was. */
  int tape_refused_message;
  ndmp9_error tape_refused_error;

  ndm_control_agent();
  ndm_control_agent(const ndm_control_agent &) = delete;
  ndm_control_agent &operator=(const ndm_control_agent &) = delete;
};

/* The session's connections and image stream. The connections are owned;
 * one may stand in two or three members and is released once. */
struct ndm_plumbing {
  struct ndmconn *control;
  struct ndmconn *data;
  struct ndmconn *tape;
  ndmp::Image_Stream image_stream;

  ndm_plumbing();
  ~ndm_plumbing();
  ndm_plumbing(const ndm_plumbing &) = delete;
  ndm_plumbing &operator=(const ndm_plumbing &) = delete;
  /* Releases each connection once and nulls the three members. */
  void release_connections();
};

/* Progress callback of a session; the jobs derive theirs from it. */
class ndm_notifier {
 public:
  virtual ~ndm_notifier() {}
  virtual void notify_tape_state(ndmp9_tape_get_state_reply *) {}
};

/* Result of the daemon session. */
enum ndm_agent_error {
  NDMA_ERR_OTHER = -1,
  NDMA_ERR_OK = 0,
  NDMA_ERR_SOCKET = 1,
  NDMA_ERR_BIND = 2,
  NDMA_ERR_LISTEN = 3,
  NDMA_ERR_ACCEPT = 4,
  NDMA_ERR_FORK = 5,
  NDMA_ERR_CHILD_PROC_EXIT = 6
};

struct ndm_session {
  ndm_control_agent control_acb;
  ndmp::Tape_Agent tape_acb;
  ndm_plumbing plumb;
  ndm_session_param param;
  ndm_notifier *notifier; /* not owned; null = none */
  ndmp9_config_info config_info; /* strings point into static storage */
  char md5_challenge[64];
  uint32_t conn_open;
  uint32_t conn_authorized;
  uint32_t md5_challenge_valid;
  int connect_status;
  /* Set from another thread (a job's cancel); the control agent's monitors
   * see it within a second and abort the operation. */
  std::atomic<int> abort_requested;

  ndm_session();
  ~ndm_session() = default; /* plumb, then tape_acb, then control_acb */
  ndm_session(const ndm_session &) = delete;
  ndm_session &operator=(const ndm_session &) = delete;
};

#endif
