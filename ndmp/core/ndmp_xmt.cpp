/*
 * Maps each protocol version's message numbers to the XDR codecs of the request and reply bodies,
 * and finds a row by version and message. The rows come from macros that paste a version number
 * and body name into codec names, so families that several versions share are written once.
 * xdr_void codes a side with no body, a null reply codec marks a message that is never answered,
 * and a zero message number ends each table. ndmp_xmt_lookup picks the table for the version and
 * scans it to that end.
 */
#include "ndmp/core/ndmp_xmt.h"

#include "ndmp/core/ndmp0_xdr.h"
#include "ndmp/core/ndmp2_xdr.h"
#include "ndmp/core/ndmp3_xdr.h"
#include "ndmp/core/ndmp4_xdr.h"
#include "ndmp/core/ndmp9_no_arguments.h"
#include "ndmp/core/ndmp9_xdr.h"

// The tables hold codecs of many body types behind the library's generic
// procedure type.
#define XDR_PROC(fn) reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn))
// Codec for a side that carries no bytes on the wire.
#define XDR_VOID XDR_PROC(xdr_void)
// A null reply codec marks a message that is never answered, as in the notify, log and
// file-history rows.
#define XDR_POST nullptr
// The lookup loop stops at the first row whose msg is 0, so every table must end with this row.
#define XDR_END {0, nullptr, nullptr}

// Version 9 rows name their bodies by message: NDMP9_ROW(TAPE_OPEN, tape_open_request, ...).
#define NDMP9_ROW(MSG, req, rep) {NDMP9_##MSG, XDR_PROC(xdr_ndmp9_##req), XDR_PROC(xdr_ndmp9_##rep)}
// A version 9 row for a posted message: it has a request codec and no reply codec.
#define NDMP9_POST(MSG, req) {NDMP9_##MSG, XDR_PROC(xdr_ndmp9_##req), XDR_POST}

// Version 0 holds only connect open, connect close and the connected notice.
const ndmp_xdr_message_table ndmp0_xdr_message_table[] = {
    {NDMP0_CONNECT_OPEN, XDR_PROC(xdr_ndmp0_connect_open_request),
     XDR_PROC(xdr_ndmp0_connect_open_reply)},
    {NDMP0_CONNECT_CLOSE, XDR_VOID, XDR_VOID},
    {NDMP0_NOTIFY_CONNECTED, XDR_PROC(xdr_ndmp0_notify_connected_request), XDR_POST},
    XDR_END,
};

// Wire-version rows name the body once: WIRE_ROW(3, TAPE_OPEN, tape_open) codes
// ndmp3_tape_open_request and ndmp3_tape_open_reply.
#define WIRE_ROW(V, MSG, body) \
  {NDMP##V##_##MSG, XDR_PROC(xdr_ndmp##V##_##body##_request), XDR_PROC(xdr_ndmp##V##_##body##_reply)}
// The request has no body. For example, WIRE_EMPTY(3, TAPE_CLOSE, tape_close) gives xdr_void for
// the request and xdr_ndmp3_tape_close_reply for the reply.
#define WIRE_EMPTY(V, MSG, body) {NDMP##V##_##MSG, XDR_VOID, XDR_PROC(xdr_ndmp##V##_##body##_reply)}
// Neither the request nor the reply has a body.
#define WIRE_NONE(V, MSG) {NDMP##V##_##MSG, XDR_VOID, XDR_VOID}
// The body name carries its own suffix, so callers pass, for example, notify_data_halted_request
// or log_file_post.
#define WIRE_POST(V, MSG, body) {NDMP##V##_##MSG, XDR_PROC(xdr_ndmp##V##_##body), XDR_POST}

// Families that several wire versions share row for row. SFX is the suffix
// of never-answered bodies: _request up to version 3, _post in version 4.
#define CONNECT_ROWS(V)                                      \
  WIRE_ROW(V, CONNECT_OPEN, connect_open),                   \
  WIRE_ROW(V, CONNECT_CLIENT_AUTH, connect_client_auth),     \
  WIRE_NONE(V, CONNECT_CLOSE),                               \
  WIRE_ROW(V, CONNECT_SERVER_AUTH, connect_server_auth)

// The suffix names the versions that share the rows. Version 2's config messages differ, so they
// are listed by hand.
#define CONFIG_ROWS_34(V)                                              \
  WIRE_EMPTY(V, CONFIG_GET_HOST_INFO, config_get_host_info),           \
  WIRE_EMPTY(V, CONFIG_GET_CONNECTION_TYPE, config_get_connection_type), \
  WIRE_ROW(V, CONFIG_GET_AUTH_ATTR, config_get_auth_attr),             \
  WIRE_EMPTY(V, CONFIG_GET_BUTYPE_INFO, config_get_butype_info),       \
  WIRE_EMPTY(V, CONFIG_GET_FS_INFO, config_get_fs_info),               \
  WIRE_EMPTY(V, CONFIG_GET_TAPE_INFO, config_get_tape_info),           \
  WIRE_EMPTY(V, CONFIG_GET_SCSI_INFO, config_get_scsi_info),           \
  WIRE_EMPTY(V, CONFIG_GET_SERVER_INFO, config_get_server_info)

// Versions 2 and 3 only. Version 4 lists its SCSI rows itself, without SET_TARGET and RESET_BUS.
#define SCSI_ROWS_23(V)                                      \
  WIRE_ROW(V, SCSI_OPEN, scsi_open),                         \
  WIRE_EMPTY(V, SCSI_CLOSE, scsi_close),                     \
  WIRE_EMPTY(V, SCSI_GET_STATE, scsi_get_state),             \
  WIRE_ROW(V, SCSI_SET_TARGET, scsi_set_target),             \
  WIRE_EMPTY(V, SCSI_RESET_DEVICE, scsi_reset_device),       \
  WIRE_EMPTY(V, SCSI_RESET_BUS, scsi_reset_bus),             \
  WIRE_ROW(V, SCSI_EXECUTE_CDB, execute_cdb)

// TAPE_EXECUTE_CDB reuses the execute_cdb codecs that SCSI_EXECUTE_CDB uses.
#define TAPE_ROWS(V)                                         \
  WIRE_ROW(V, TAPE_OPEN, tape_open),                         \
  WIRE_EMPTY(V, TAPE_CLOSE, tape_close),                     \
  WIRE_EMPTY(V, TAPE_GET_STATE, tape_get_state),             \
  WIRE_ROW(V, TAPE_MTIO, tape_mtio),                         \
  WIRE_ROW(V, TAPE_WRITE, tape_write),                       \
  WIRE_ROW(V, TAPE_READ, tape_read),                         \
  WIRE_ROW(V, TAPE_EXECUTE_CDB, execute_cdb)

// RECOVER_FILEHIST codes the same bodies as START_RECOVER.
#define DATA_ROWS_34(V)                                             \
  WIRE_EMPTY(V, DATA_GET_STATE, data_get_state),                    \
  WIRE_ROW(V, DATA_START_BACKUP, data_start_backup),                \
  WIRE_ROW(V, DATA_START_RECOVER, data_start_recover),              \
  WIRE_ROW(V, DATA_START_RECOVER_FILEHIST, data_start_recover),     \
  WIRE_EMPTY(V, DATA_ABORT, data_abort),                            \
  WIRE_EMPTY(V, DATA_GET_ENV, data_get_env),                        \
  WIRE_EMPTY(V, DATA_STOP, data_stop),                              \
  WIRE_ROW(V, DATA_LISTEN, data_listen),                            \
  WIRE_ROW(V, DATA_CONNECT, data_connect)

// The connected message is a parameter because it is NOTIFY_CONNECTED up to version 3 and
// NOTIFY_CONNECTION_STATUS in version 4. For example, NOTIFY_ROWS(4, _post, ...) codes
// notify_data_halted_post.
#define NOTIFY_ROWS(V, SFX, CONNECTED, connected)                     \
  WIRE_POST(V, NOTIFY_DATA_HALTED, notify_data_halted##SFX),          \
  WIRE_POST(V, CONNECTED, connected##SFX),                            \
  WIRE_POST(V, NOTIFY_MOVER_HALTED, notify_mover_halted##SFX),        \
  WIRE_POST(V, NOTIFY_MOVER_PAUSED, notify_mover_paused##SFX),        \
  WIRE_POST(V, NOTIFY_DATA_READ, notify_data_read##SFX)

// Version 2 uses other log and file-history messages, so they appear in its table by hand.
#define LOG_FH_ROWS_34(V, SFX)                               \
  WIRE_POST(V, LOG_FILE, log_file##SFX),                     \
  WIRE_POST(V, LOG_MESSAGE, log_message##SFX),               \
  WIRE_POST(V, FH_ADD_FILE, fh_add_file##SFX),               \
  WIRE_POST(V, FH_ADD_DIR, fh_add_dir##SFX),                 \
  WIRE_POST(V, FH_ADD_NODE, fh_add_node##SFX)

// MOVER_CONNECT is left out here because version 2 lacks it. Versions 3 and 4 append it after
// these rows.
#define MOVER_ROWS(V)                                              \
  WIRE_EMPTY(V, MOVER_GET_STATE, mover_get_state),                 \
  WIRE_ROW(V, MOVER_LISTEN, mover_listen),                         \
  WIRE_EMPTY(V, MOVER_CONTINUE, mover_continue),                   \
  WIRE_EMPTY(V, MOVER_ABORT, mover_abort),                         \
  WIRE_EMPTY(V, MOVER_STOP, mover_stop),                           \
  WIRE_ROW(V, MOVER_SET_WINDOW, mover_set_window),                 \
  WIRE_ROW(V, MOVER_READ, mover_read),                             \
  WIRE_EMPTY(V, MOVER_CLOSE, mover_close),                         \
  WIRE_ROW(V, MOVER_SET_RECORD_SIZE, mover_set_record_size)

// Row order does not matter, because the lookup compares msg on every row until the end marker.
const ndmp_xdr_message_table ndmp2_xdr_message_table[] = {
    CONNECT_ROWS(2),

    WIRE_EMPTY(2, CONFIG_GET_HOST_INFO, config_get_host_info),
    WIRE_ROW(2, CONFIG_GET_BUTYPE_ATTR, config_get_butype_attr),
    WIRE_EMPTY(2, CONFIG_GET_MOVER_TYPE, config_get_mover_type),
    WIRE_ROW(2, CONFIG_GET_AUTH_ATTR, config_get_auth_attr),

    SCSI_ROWS_23(2),
    TAPE_ROWS(2),

    // No listen or connect: the start requests carry the mover's address.
    WIRE_EMPTY(2, DATA_GET_STATE, data_get_state),
    WIRE_ROW(2, DATA_START_BACKUP, data_start_backup),
    WIRE_ROW(2, DATA_START_RECOVER, data_start_recover),
    WIRE_EMPTY(2, DATA_ABORT, data_abort),
    WIRE_EMPTY(2, DATA_GET_ENV, data_get_env),
    WIRE_EMPTY(2, DATA_STOP, data_stop),
    WIRE_ROW(2, DATA_START_RECOVER_FILEHIST, data_start_recover),

    NOTIFY_ROWS(2, _request, NOTIFY_CONNECTED, notify_connected),

    WIRE_POST(2, LOG_LOG, log_log_request),
    WIRE_POST(2, LOG_DEBUG, log_debug_request),
    WIRE_POST(2, LOG_FILE, log_file_request),

    WIRE_POST(2, FH_ADD_UNIX_PATH, fh_add_unix_path_request),
    WIRE_POST(2, FH_ADD_UNIX_DIR, fh_add_unix_dir_request),
    WIRE_POST(2, FH_ADD_UNIX_NODE, fh_add_unix_node_request),

    MOVER_ROWS(2),
    XDR_END,
};

// Version 3 is built wholly from the shared families, plus MOVER_CONNECT.
const ndmp_xdr_message_table ndmp3_xdr_message_table[] = {
    CONNECT_ROWS(3),
    CONFIG_ROWS_34(3),
    SCSI_ROWS_23(3),
    TAPE_ROWS(3),
    DATA_ROWS_34(3),
    NOTIFY_ROWS(3, _request, NOTIFY_CONNECTED, notify_connected),
    LOG_FH_ROWS_34(3, _request),
    MOVER_ROWS(3),
    WIRE_ROW(3, MOVER_CONNECT, mover_connect),
    XDR_END,
};

// Version 4 dropped SCSI_SET_TARGET and SCSI_RESET_BUS; its extension-list
// messages have codecs but no rows.
const ndmp_xdr_message_table ndmp4_xdr_message_table[] = {
    CONNECT_ROWS(4),
    CONFIG_ROWS_34(4),

    WIRE_ROW(4, SCSI_OPEN, scsi_open),
    WIRE_EMPTY(4, SCSI_CLOSE, scsi_close),
    WIRE_EMPTY(4, SCSI_GET_STATE, scsi_get_state),
    WIRE_EMPTY(4, SCSI_RESET_DEVICE, scsi_reset_device),
    WIRE_ROW(4, SCSI_EXECUTE_CDB, execute_cdb),

    TAPE_ROWS(4),
    DATA_ROWS_34(4),
    NOTIFY_ROWS(4, _post, NOTIFY_CONNECTION_STATUS, notify_connection_status),
    LOG_FH_ROWS_34(4, _post),
    MOVER_ROWS(4),
    WIRE_ROW(4, MOVER_CONNECT, mover_connect),
    XDR_END,
};

// Version 9 names a request and reply codec for every answered message, even where the wire
// versions send no body, as with connect_close_request.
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

// Returns the row for msg in the table of protocol_version. It returns null for a version without
// a table or a message the table lacks.
const ndmp_xdr_message_table* ndmp_xmt_lookup(int protocol_version, int msg) {
  const ndmp_xdr_message_table* table;
  switch (protocol_version) {
    case 0: table = ndmp0_xdr_message_table; break;
    case 2: table = ndmp2_xdr_message_table; break;
    case 3: table = ndmp3_xdr_message_table; break;
    case 4: table = ndmp4_xdr_message_table; break;
    case 9: table = ndmp9_xdr_message_table; break;
    // Only versions 0, 2, 3, 4 and 9 have tables.
    default: return nullptr;
  }
  // A linear scan that ends at the XDR_END row.
  for (; table->msg != 0; table++)
    if (table->msg == msg) return table;
  return nullptr;
}
