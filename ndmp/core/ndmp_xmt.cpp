#include "ndmp/core/ndmp_xmt.h"

#include "ndmp/core/ndmp0_xdr.h"
#include "ndmp/core/ndmp9_no_arguments.h"
#include "ndmp/core/ndmp9_xdr.h"

// The tables hold codecs of many body types behind the library's generic
// procedure type.
#define XDR_PROC(fn) reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn))
#define XDR_VOID XDR_PROC(xdr_void)
#define XDR_POST nullptr
#define XDR_END {0, nullptr, nullptr}

// Version 9 rows name their bodies by message: NDMP9_ROW(TAPE_OPEN, tape_open_request, ...).
#define NDMP9_ROW(MSG, req, rep) {NDMP9_##MSG, XDR_PROC(xdr_ndmp9_##req), XDR_PROC(xdr_ndmp9_##rep)}
#define NDMP9_POST(MSG, req) {NDMP9_##MSG, XDR_PROC(xdr_ndmp9_##req), XDR_POST}

const ndmp_xdr_message_table ndmp0_xdr_message_table[] = {
    {NDMP0_CONNECT_OPEN, XDR_PROC(xdr_ndmp0_connect_open_request),
     XDR_PROC(xdr_ndmp0_connect_open_reply)},
    {NDMP0_CONNECT_CLOSE, XDR_VOID, XDR_VOID},
    {NDMP0_NOTIFY_CONNECTED, XDR_PROC(xdr_ndmp0_notify_connected_request), XDR_POST},
    XDR_END,
};

const ndmp_xdr_message_table ndmp9_xdr_message_table[] = {
    NDMP9_ROW(CONNECT_OPEN, connect_open_request, connect_open_reply),
    NDMP9_ROW(CONNECT_CLIENT_AUTH, connect_client_auth_request, connect_client_auth_reply),
    NDMP9_ROW(CONNECT_CLOSE, connect_close_request, connect_close_reply),
    NDMP9_ROW(CONNECT_SERVER_AUTH, connect_server_auth_request, connect_server_auth_reply),

    NDMP9_ROW(CONFIG_GET_HOST_INFO, config_get_host_info_request, config_get_host_info_reply),
    NDMP9_ROW(CONFIG_GET_CONNECTION_TYPE, config_get_connection_type_request,
              config_get_connection_type_reply),
    NDMP9_ROW(CONFIG_GET_AUTH_ATTR, config_get_auth_attr_request, config_get_auth_attr_reply),
    NDMP9_ROW(CONFIG_GET_BUTYPE_INFO, config_get_butype_info_request,
              config_get_butype_info_reply),
    NDMP9_ROW(CONFIG_GET_FS_INFO, config_get_fs_info_request, config_get_fs_info_reply),
    NDMP9_ROW(CONFIG_GET_TAPE_INFO, config_get_tape_info_request, config_get_tape_info_reply),
    NDMP9_ROW(CONFIG_GET_SCSI_INFO, config_get_scsi_info_request, config_get_scsi_info_reply),
    NDMP9_ROW(CONFIG_GET_SERVER_INFO, config_get_server_info_request,
              config_get_server_info_reply),

    NDMP9_ROW(SCSI_OPEN, scsi_open_request, scsi_open_reply),
    NDMP9_ROW(SCSI_CLOSE, scsi_close_request, scsi_close_reply),
    NDMP9_ROW(SCSI_GET_STATE, scsi_get_state_request, scsi_get_state_reply),
    NDMP9_ROW(SCSI_RESET_DEVICE, scsi_reset_device_request, scsi_reset_device_reply),
    NDMP9_ROW(SCSI_EXECUTE_CDB, execute_cdb_request, execute_cdb_reply),

    NDMP9_ROW(TAPE_OPEN, tape_open_request, tape_open_reply),
    NDMP9_ROW(TAPE_CLOSE, tape_close_request, tape_close_reply),
    NDMP9_ROW(TAPE_GET_STATE, tape_get_state_request, tape_get_state_reply),
    NDMP9_ROW(TAPE_MTIO, tape_mtio_request, tape_mtio_reply),
    NDMP9_ROW(TAPE_WRITE, tape_write_request, tape_write_reply),
    NDMP9_ROW(TAPE_READ, tape_read_request, tape_read_reply),
    NDMP9_ROW(TAPE_EXECUTE_CDB, execute_cdb_request, execute_cdb_reply),

    NDMP9_ROW(DATA_GET_STATE, data_get_state_request, data_get_state_reply),
    NDMP9_ROW(DATA_START_BACKUP, data_start_backup_request, data_start_backup_reply),
    NDMP9_ROW(DATA_START_RECOVER, data_start_recover_request, data_start_recover_reply),
    NDMP9_ROW(DATA_START_RECOVER_FILEHIST, data_start_recover_request,
              data_start_recover_reply),
    NDMP9_ROW(DATA_ABORT, data_abort_request, data_abort_reply),
    NDMP9_ROW(DATA_GET_ENV, data_get_env_request, data_get_env_reply),
    NDMP9_ROW(DATA_STOP, data_stop_request, data_stop_reply),
    NDMP9_ROW(DATA_LISTEN, data_listen_request, data_listen_reply),
    NDMP9_ROW(DATA_CONNECT, data_connect_request, data_connect_reply),

    NDMP9_POST(NOTIFY_DATA_HALTED, notify_data_halted_request),
    NDMP9_POST(NOTIFY_CONNECTED, notify_connected_request),
    NDMP9_POST(NOTIFY_MOVER_HALTED, notify_mover_halted_request),
    NDMP9_POST(NOTIFY_MOVER_PAUSED, notify_mover_paused_request),
    NDMP9_POST(NOTIFY_DATA_READ, notify_data_read_request),

    NDMP9_POST(LOG_FILE, log_file_request),
    NDMP9_POST(LOG_MESSAGE, log_message_request),

    NDMP9_POST(FH_ADD_FILE, fh_add_file_request),
    NDMP9_POST(FH_ADD_DIR, fh_add_dir_request),
    NDMP9_POST(FH_ADD_NODE, fh_add_node_request),

    NDMP9_ROW(MOVER_GET_STATE, mover_get_state_request, mover_get_state_reply),
    NDMP9_ROW(MOVER_LISTEN, mover_listen_request, mover_listen_reply),
    NDMP9_ROW(MOVER_CONTINUE, mover_continue_request, mover_continue_reply),
    NDMP9_ROW(MOVER_ABORT, mover_abort_request, mover_abort_reply),
    NDMP9_ROW(MOVER_STOP, mover_stop_request, mover_stop_reply),
    NDMP9_ROW(MOVER_SET_WINDOW, mover_set_window_request, mover_set_window_reply),
    NDMP9_ROW(MOVER_READ, mover_read_request, mover_read_reply),
    NDMP9_ROW(MOVER_CLOSE, mover_close_request, mover_close_reply),
    NDMP9_ROW(MOVER_SET_RECORD_SIZE, mover_set_record_size_request,
              mover_set_record_size_reply),
    NDMP9_ROW(MOVER_CONNECT, mover_connect_request, mover_connect_reply),
    XDR_END,
};

const ndmp_xdr_message_table* ndmp_xmt_lookup(int protocol_version, int msg) {
  const ndmp_xdr_message_table* table;
  switch (protocol_version) {
    case 0: table = ndmp0_xdr_message_table; break;
    case 9: table = ndmp9_xdr_message_table; break;
    default: return nullptr;
  }
  for (; table->msg != 0; table++)
    if (table->msg == msg) return table;
  return nullptr;
}
