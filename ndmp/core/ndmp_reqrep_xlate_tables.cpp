// The translation table of each wire version: which version 9 message a
// message number is, and which translators carry its bodies.
#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate.h"

// Both translators of one body: to version 9 and back.
#define BODY(V, body) \
  reqrep_xlate_call<ndmp_##V##to9_##body>, reqrep_xlate_call<ndmp_9to##V##_##body>
// Both directions use ndmp_xtox_no_arguments, which returns 0 and touches neither body. A message
// with no request or reply body still gets a full pair of slots this way.
#define NO_BODY ndmp_xtox_no_arguments, ndmp_xtox_no_arguments
// A reply that carries only an error code, carried by the version's error translators
// ndmp_Vto9_error and ndmp_9toV_error.
#define ERROR_ONLY(V) BODY(V, error)

// A message of the same number in the wire version and in version 9.
#define ROW(V, MSG, request, reply) {NDMP##V##_##MSG, NDMP9_##MSG, request, reply}
// ndmp_reqrep_by_v9 and ndmp_reqrep_by_vx scan until they meet a row whose version 9 number is 0,
// so every table must end with this row. Its translator slots are null, and no lookup returns it.
#define END_ROW {0, static_cast<ndmp9_message>(0), nullptr, nullptr, nullptr, nullptr}

// Families that several versions share row for row.
#define CONNECT_ROWS(V)                                                                 \
  ROW(V, CONNECT_OPEN, BODY(V, connect_open_request), ERROR_ONLY(V)),                   \
      ROW(V, CONNECT_CLIENT_AUTH, BODY(V, connect_client_auth_request), ERROR_ONLY(V)), \
      ROW(V, CONNECT_CLOSE, NO_BODY, ERROR_ONLY(V))

// Versions 3 and 4 share these eight rows. Version 2 spells out its three config rows in its own
// table, with CONFIG_GET_MOVER_TYPE mapped to the version 9 CONFIG_GET_CONNECTION_TYPE.
#define CONFIG_ROWS_34(V)                                                                     \
  ROW(V, CONFIG_GET_HOST_INFO, NO_BODY, BODY(V, config_get_host_info_reply)),                 \
      ROW(V, CONFIG_GET_CONNECTION_TYPE, NO_BODY, BODY(V, config_get_connection_type_reply)), \
      ROW(V, CONFIG_GET_AUTH_ATTR, BODY(V, config_get_auth_attr_request),                     \
          BODY(V, config_get_auth_attr_reply)),                                               \
      ROW(V, CONFIG_GET_BUTYPE_INFO, NO_BODY, BODY(V, config_get_butype_info_reply)),         \
      ROW(V, CONFIG_GET_FS_INFO, NO_BODY, BODY(V, config_get_fs_info_reply)),                 \
      ROW(V, CONFIG_GET_TAPE_INFO, NO_BODY, BODY(V, config_get_tape_info_reply)),             \
      ROW(V, CONFIG_GET_SCSI_INFO, NO_BODY, BODY(V, config_get_scsi_info_reply)),             \
      ROW(V, CONFIG_GET_SERVER_INFO, NO_BODY, BODY(V, config_get_server_info_reply))

// SCSI_EXECUTE_CDB and TAPE_EXECUTE_CDB, further down, name the same execute_cdb translators, so
// both messages carry one body type per version.
#define SCSI_ROWS(V)                                                  \
  ROW(V, SCSI_OPEN, BODY(V, scsi_open_request), ERROR_ONLY(V)),       \
      ROW(V, SCSI_CLOSE, NO_BODY, ERROR_ONLY(V)),                     \
      ROW(V, SCSI_GET_STATE, NO_BODY, BODY(V, scsi_get_state_reply)), \
      ROW(V, SCSI_RESET_DEVICE, NO_BODY, ERROR_ONLY(V)),              \
      ROW(V, SCSI_EXECUTE_CDB, BODY(V, execute_cdb_request), BODY(V, execute_cdb_reply))

// Not in version 4.
#define SCSI_ROWS_23(V)                                                     \
  ROW(V, SCSI_SET_TARGET, BODY(V, scsi_set_target_request), ERROR_ONLY(V)), \
      ROW(V, SCSI_RESET_BUS, NO_BODY, ERROR_ONLY(V))

// TAPE_GET_STATE has no request body; its reply is translated whole by tape_get_state_reply.
#define TAPE_ROWS(V)                                                              \
  ROW(V, TAPE_OPEN, BODY(V, tape_open_request), ERROR_ONLY(V)),                   \
      ROW(V, TAPE_CLOSE, NO_BODY, ERROR_ONLY(V)),                                 \
      ROW(V, TAPE_GET_STATE, NO_BODY, BODY(V, tape_get_state_reply)),             \
      ROW(V, TAPE_MTIO, BODY(V, tape_mtio_request), BODY(V, tape_mtio_reply)),    \
      ROW(V, TAPE_WRITE, BODY(V, tape_write_request), BODY(V, tape_write_reply)), \
      ROW(V, TAPE_READ, BODY(V, tape_read_request), BODY(V, tape_read_reply)),    \
      ROW(V, TAPE_EXECUTE_CDB, BODY(V, execute_cdb_request), BODY(V, execute_cdb_reply))

// MOVER_CONNECT is not here because version 2 lacks it. The tables of versions 3 and 4 each add it
// after these rows.
#define MOVER_ROWS(V)                                                                   \
  ROW(V, MOVER_GET_STATE, NO_BODY, BODY(V, mover_get_state_reply)),                     \
      ROW(V, MOVER_LISTEN, BODY(V, mover_listen_request), BODY(V, mover_listen_reply)), \
      ROW(V, MOVER_CONTINUE, NO_BODY, ERROR_ONLY(V)),                                   \
      ROW(V, MOVER_ABORT, NO_BODY, ERROR_ONLY(V)),                                      \
      ROW(V, MOVER_STOP, NO_BODY, ERROR_ONLY(V)),                                       \
      ROW(V, MOVER_SET_WINDOW, BODY(V, mover_set_window_request), ERROR_ONLY(V)),       \
      ROW(V, MOVER_READ, BODY(V, mover_read_request), ERROR_ONLY(V)),                   \
      ROW(V, MOVER_CLOSE, NO_BODY, ERROR_ONLY(V)),                                      \
      ROW(V, MOVER_SET_RECORD_SIZE, BODY(V, mover_set_record_size_request), ERROR_ONLY(V))

// DATA_START_RECOVER_FILEHIST reuses the data_start_recover_request translators, so its request
// has the same type as DATA_START_RECOVER's.
#define DATA_ROWS(V)                                                                  \
  ROW(V, DATA_GET_STATE, NO_BODY, BODY(V, data_get_state_reply)),                     \
      ROW(V, DATA_START_BACKUP, BODY(V, data_start_backup_request), ERROR_ONLY(V)),   \
      ROW(V, DATA_START_RECOVER, BODY(V, data_start_recover_request), ERROR_ONLY(V)), \
      ROW(V, DATA_ABORT, NO_BODY, ERROR_ONLY(V)),                                     \
      ROW(V, DATA_GET_ENV, NO_BODY, BODY(V, data_get_env_reply)),                     \
      ROW(V, DATA_STOP, NO_BODY, ERROR_ONLY(V)),                                      \
      ROW(V, DATA_START_RECOVER_FILEHIST, BODY(V, data_start_recover_request), ERROR_ONLY(V))

// Versions 3 and 4 set up the data connection beforehand.
#define DATA_CONNECTION_ROWS_34(V)                                               \
  ROW(V, DATA_LISTEN, BODY(V, data_listen_request), BODY(V, data_listen_reply)), \
      ROW(V, DATA_CONNECT, BODY(V, data_connect_request), ERROR_ONLY(V))

// Never answered; the error pair stands in the reply slots all the same.
#define NOTIFY_ROWS(V)                                                                  \
  ROW(V, NOTIFY_DATA_HALTED, BODY(V, notify_data_halted_request), ERROR_ONLY(V)),       \
      ROW(V, NOTIFY_MOVER_HALTED, BODY(V, notify_mover_halted_request), ERROR_ONLY(V)), \
      ROW(V, NOTIFY_MOVER_PAUSED, BODY(V, notify_mover_paused_request), ERROR_ONLY(V)), \
      ROW(V, NOTIFY_DATA_READ, BODY(V, notify_data_read_request), ERROR_ONLY(V))

// For versions 3 and 4 only. Version 2 has LOG_FILE but no LOG_MESSAGE, and its FH_ADD_UNIX_PATH,
// FH_ADD_UNIX_DIR and FH_ADD_UNIX_NODE rows map to the version 9 FH_ADD_FILE, FH_ADD_DIR and
// FH_ADD_NODE.
#define LOG_FH_ROWS_34(V)                                               \
  ROW(V, LOG_FILE, BODY(V, log_file_request), ERROR_ONLY(V)),           \
      ROW(V, LOG_MESSAGE, BODY(V, log_message_request), ERROR_ONLY(V)), \
      ROW(V, FH_ADD_FILE, BODY(V, fh_add_file_request), ERROR_ONLY(V)), \
      ROW(V, FH_ADD_DIR, BODY(V, fh_add_dir_request), ERROR_ONLY(V)),   \
      ROW(V, FH_ADD_NODE, BODY(V, fh_add_node_request), ERROR_ONLY(V))

// Version 2 names some messages otherwise, and files its file history
// under other numbers.
const reqrep_xlate ndmp2_reqrep_xlate_table[] = {
    CONNECT_ROWS(2),
    ROW(2, CONFIG_GET_HOST_INFO, NO_BODY, BODY(2, config_get_host_info_reply)),
    {NDMP2_CONFIG_GET_MOVER_TYPE, NDMP9_CONFIG_GET_CONNECTION_TYPE, NO_BODY,
     BODY(2, config_get_mover_type_reply)},
    ROW(2, CONFIG_GET_AUTH_ATTR, BODY(2, config_get_auth_attr_request),
        BODY(2, config_get_auth_attr_reply)),
    SCSI_ROWS(2),
    SCSI_ROWS_23(2),
    TAPE_ROWS(2),
    MOVER_ROWS(2),
    DATA_ROWS(2),
    NOTIFY_ROWS(2),
    ROW(2, NOTIFY_CONNECTED, BODY(2, notify_connected_request), ERROR_ONLY(2)),
    ROW(2, LOG_FILE, BODY(2, log_file_request), ERROR_ONLY(2)),
    {NDMP2_FH_ADD_UNIX_PATH, NDMP9_FH_ADD_FILE, BODY(2, fh_add_unix_path_request), ERROR_ONLY(2)},
    {NDMP2_FH_ADD_UNIX_DIR, NDMP9_FH_ADD_DIR, BODY(2, fh_add_unix_dir_request), ERROR_ONLY(2)},
    {NDMP2_FH_ADD_UNIX_NODE, NDMP9_FH_ADD_NODE, BODY(2, fh_add_unix_node_request), ERROR_ONLY(2)},
    END_ROW,
};

// Version 3 takes the shared families plus SCSI_SET_TARGET and SCSI_RESET_BUS, which version 4
// drops, and MOVER_CONNECT and the data connection rows, which version 2 lacks. Row order does not
// affect the lookups, since each number occurs at most once per column.
const reqrep_xlate ndmp3_reqrep_xlate_table[] = {
    CONNECT_ROWS(3),
    CONFIG_ROWS_34(3),
    SCSI_ROWS(3),
    SCSI_ROWS_23(3),
    TAPE_ROWS(3),
    MOVER_ROWS(3),
    ROW(3, MOVER_CONNECT, BODY(3, mover_connect_request), ERROR_ONLY(3)),
    DATA_ROWS(3),
    DATA_CONNECTION_ROWS_34(3),
    NOTIFY_ROWS(3),
    ROW(3, NOTIFY_CONNECTED, BODY(3, notify_connected_request), ERROR_ONLY(3)),
    LOG_FH_ROWS_34(3),
    END_ROW,
};

// Version 4 calls NOTIFY_CONNECTED NOTIFY_CONNECTION_STATUS.
const reqrep_xlate ndmp4_reqrep_xlate_table[] = {
    CONNECT_ROWS(4),
    CONFIG_ROWS_34(4),
    SCSI_ROWS(4),
    TAPE_ROWS(4),
    MOVER_ROWS(4),
    ROW(4, MOVER_CONNECT, BODY(4, mover_connect_request), ERROR_ONLY(4)),
    DATA_ROWS(4),
    DATA_CONNECTION_ROWS_34(4),
    NOTIFY_ROWS(4),
    {NDMP4_NOTIFY_CONNECTION_STATUS, NDMP9_NOTIFY_CONNECTED,
     BODY(4, notify_connection_status_request), ERROR_ONLY(4)},
    LOG_FH_ROWS_34(4),
    END_ROW,
};
