/*
 * Translators between version 4 bodies and version 9 bodies. Results as in
 * ndmp_translate.h; destinations come zeroed and own what is stored in them.
 */
#ifndef NDMP4_TRANSLATE_H
#define NDMP4_TRANSLATE_H

#include "ndmp/core/ndmp4_xdr.h"
#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_translate.h"

/* Parts that the message translators are built from. */

/* Error codes without a row become UNDEFINED_ERR; always 0. */
int ndmp_4to9_error(const ndmp4_error* src, ndmp9_error* dst);
/* Searches the version 9 column of ndmp_49_error. Codes without a row become NDMP4_UNDEFINED_ERR,
   and the result is 0 whatever the input. */
int ndmp_9to4_error(const ndmp9_error* src, ndmp4_error* dst);

/* Single-entry forms. The vector forms below take these as their per-entry callbacks. */
int ndmp_4to9_pval(const ndmp4_pval* src, ndmp9_pval* dst);
int ndmp_9to4_pval(const ndmp9_pval* src, ndmp4_pval* dst);
/* _vec forms fill n entries of a dst array that the caller already provides. */
int ndmp_4to9_pval_vec(const ndmp4_pval* src, ndmp9_pval* dst, u_int n);
int ndmp_9to4_pval_vec(const ndmp9_pval* src, ndmp4_pval* dst, u_int n);
/* _dup forms return the destination array through valp and its entry count through lenp. */
int ndmp_4to9_pval_vec_dup(const ndmp4_pval* src, u_int n, ndmp9_pval** valp, u_int* lenp);
int ndmp_9to4_pval_vec_dup(const ndmp9_pval* src, u_int n, ndmp4_pval** valp, u_int* lenp);

/* LOCAL or TCP; anything else gives -1 and an address typed -1. */
int ndmp_4to9_addr(const ndmp4_addr* src, ndmp9_addr* dst);
/* A version 9 TCP address becomes a version 4 list holding exactly one entry. Going to version 9,
   an empty TCP list gives -1. */
int ndmp_9to4_addr(const ndmp9_addr* src, ndmp4_addr* dst);

/* Both directions pass the type and the union separately to one shared helper. */
int ndmp_4to9_auth_data(const ndmp4_auth_data* src, ndmp9_auth_data* dst);
int ndmp_9to4_auth_data(const ndmp9_auth_data* src, ndmp4_auth_data* dst);
/* Authentication attributes follow the same pattern as authentication data. */
int ndmp_4to9_auth_attr(const ndmp4_auth_attr* src, ndmp9_auth_attr* dst);
int ndmp_9to4_auth_attr(const ndmp9_auth_attr* src, ndmp4_auth_attr* dst);

/* Entries of a recover's name list. */
int ndmp_4to9_name(const ndmp4_name* src, ndmp9_name* dst);
/* Going to version 9, destination_path and name are joined with a slash. Going to version 4, name
   and other_name are left empty and node gets every bit set. */
int ndmp_9to4_name(const ndmp9_name* src, ndmp4_name* dst);
/* Fill n entries of a caller-supplied array with the single-entry forms above. */
int ndmp_4to9_name_vec(const ndmp4_name* src, ndmp9_name* dst, u_int n);
int ndmp_9to4_name_vec(const ndmp9_name* src, ndmp4_name* dst, u_int n);
/* Return the array and count through valp and lenp instead. */
int ndmp_4to9_name_vec_dup(const ndmp4_name* src, u_int n, ndmp9_name** valp, u_int* lenp);
int ndmp_9to4_name_vec_dup(const ndmp9_name* src, u_int n, ndmp4_name** valp, u_int* lenp);

/* The node and file-history position belong to the enclosing record. */
int ndmp_4to9_file_stat(const ndmp4_file_stat* src, ndmp9_file_stat* dst, ndmp4_u_quad node,
                        ndmp4_u_quad fh_info);
/* Takes only the two stats: unlike the to-9 form, it receives no node or position. */
int ndmp_9to4_file_stat(const ndmp9_file_stat* src, ndmp4_file_stat* dst);

/* Device lists exist only in the _dup form, with the result array returned through valp and lenp. */
int ndmp_4to9_device_info_vec_dup(const ndmp4_device_info* src, u_int n,
                                  ndmp9_device_info** valp, u_int* lenp);
/* The reverse list translation uses the same v4attr member pointer as the to-9 direction. */
int ndmp_9to4_device_info_vec_dup(const ndmp9_device_info* src, u_int n,
                                  ndmp4_device_info** valp, u_int* lenp);

/* Message translators, X(version, body, version 4 type, version 9 type). */

#define NDMP4_CONNECT_CONFIG_SCSI_XLATE(X)                                           \
  X(4, connect_open_request, ndmp4_connect_open_request, ndmp9_connect_open_request) \
  X(4, connect_client_auth_request, ndmp4_connect_client_auth_request,               \
    ndmp9_connect_client_auth_request)                                               \
  X(4, config_get_host_info_reply, ndmp4_config_get_host_info_reply,                 \
    ndmp9_config_get_host_info_reply)                                                \
  X(4, config_get_connection_type_reply, ndmp4_config_get_connection_type_reply,     \
    ndmp9_config_get_connection_type_reply)                                          \
  X(4, config_get_auth_attr_request, ndmp4_config_get_auth_attr_request,             \
    ndmp9_config_get_auth_attr_request)                                              \
  X(4, config_get_auth_attr_reply, ndmp4_config_get_auth_attr_reply,                 \
    ndmp9_config_get_auth_attr_reply)                                                \
  X(4, config_get_butype_info_reply, ndmp4_config_get_butype_info_reply,             \
    ndmp9_config_get_butype_info_reply)                                              \
  X(4, config_get_fs_info_reply, ndmp4_config_get_fs_info_reply,                     \
    ndmp9_config_get_fs_info_reply)                                                  \
  X(4, config_get_tape_info_reply, ndmp4_config_get_tape_info_reply,                 \
    ndmp9_config_get_tape_info_reply)                                                \
  X(4, config_get_scsi_info_reply, ndmp4_config_get_scsi_info_reply,                 \
    ndmp9_config_get_scsi_info_reply)                                                \
  X(4, config_get_server_info_reply, ndmp4_config_get_server_info_reply,             \
    ndmp9_config_get_server_info_reply)                                              \
  X(4, scsi_open_request, ndmp4_scsi_open_request, ndmp9_scsi_open_request)          \
  X(4, scsi_get_state_reply, ndmp4_scsi_get_state_reply, ndmp9_scsi_get_state_reply) \
  X(4, execute_cdb_request, ndmp4_execute_cdb_request, ndmp9_execute_cdb_request)    \
  X(4, execute_cdb_reply, ndmp4_execute_cdb_reply, ndmp9_execute_cdb_reply)

/* Tape and mover rows. Each gives the body name used to form the ndmp_4to9_ and ndmp_9to4_
   function names, as defined in the other translate files, then the version 4 and version 9 body
   types. */
#define NDMP4_TAPE_MOVER_XLATE(X)                                                       \
  X(4, tape_open_request, ndmp4_tape_open_request, ndmp9_tape_open_request)             \
  X(4, tape_get_state_reply, ndmp4_tape_get_state_reply, ndmp9_tape_get_state_reply)    \
  X(4, tape_mtio_request, ndmp4_tape_mtio_request, ndmp9_tape_mtio_request)             \
  X(4, tape_mtio_reply, ndmp4_tape_mtio_reply, ndmp9_tape_mtio_reply)                   \
  X(4, tape_write_request, ndmp4_tape_write_request, ndmp9_tape_write_request)          \
  X(4, tape_write_reply, ndmp4_tape_write_reply, ndmp9_tape_write_reply)                \
  X(4, tape_read_request, ndmp4_tape_read_request, ndmp9_tape_read_request)             \
  X(4, tape_read_reply, ndmp4_tape_read_reply, ndmp9_tape_read_reply)                   \
  X(4, mover_get_state_reply, ndmp4_mover_get_state_reply, ndmp9_mover_get_state_reply) \
  X(4, mover_listen_request, ndmp4_mover_listen_request, ndmp9_mover_listen_request)    \
  X(4, mover_listen_reply, ndmp4_mover_listen_reply, ndmp9_mover_listen_reply)          \
  X(4, mover_connect_request, ndmp4_mover_connect_request, ndmp9_mover_connect_request) \
  X(4, mover_set_window_request, ndmp4_mover_set_window_request,                        \
    ndmp9_mover_set_window_request)                                                     \
  X(4, mover_read_request, ndmp4_mover_read_request, ndmp9_mover_read_request)          \
  X(4, mover_set_record_size_request, ndmp4_mover_set_record_size_request,              \
    ndmp9_mover_set_record_size_request)

/* Rows for data, notify, log and file-history bodies. Version 4 notify, log and fh types end in
   _post while version 9 uses _request. notify_connection_status_request pairs with
   ndmp9_notify_connected_request, so the body name follows version 4 even where the version 9 type
   is named differently. */
#define NDMP4_DATA_NOTIFY_LOG_FH_XLATE(X)                                            \
  X(4, data_get_state_reply, ndmp4_data_get_state_reply, ndmp9_data_get_state_reply) \
  X(4, data_start_backup_request, ndmp4_data_start_backup_request,                   \
    ndmp9_data_start_backup_request)                                                 \
  X(4, data_start_recover_request, ndmp4_data_start_recover_request,                 \
    ndmp9_data_start_recover_request)                                                \
  X(4, data_get_env_reply, ndmp4_data_get_env_reply, ndmp9_data_get_env_reply)       \
  X(4, data_listen_request, ndmp4_data_listen_request, ndmp9_data_listen_request)    \
  X(4, data_listen_reply, ndmp4_data_listen_reply, ndmp9_data_listen_reply)          \
  X(4, data_connect_request, ndmp4_data_connect_request, ndmp9_data_connect_request) \
  X(4, notify_data_halted_request, ndmp4_notify_data_halted_post,                    \
    ndmp9_notify_data_halted_request)                                                \
  X(4, notify_connection_status_request, ndmp4_notify_connection_status_post,        \
    ndmp9_notify_connected_request)                                                  \
  X(4, notify_mover_halted_request, ndmp4_notify_mover_halted_post,                  \
    ndmp9_notify_mover_halted_request)                                               \
  X(4, notify_mover_paused_request, ndmp4_notify_mover_paused_post,                  \
    ndmp9_notify_mover_paused_request)                                               \
  X(4, notify_data_read_request, ndmp4_notify_data_read_post,                        \
    ndmp9_notify_data_read_request)                                                  \
  X(4, log_file_request, ndmp4_log_file_post, ndmp9_log_file_request)                \
  X(4, log_message_request, ndmp4_log_message_post, ndmp9_log_message_request)       \
  X(4, fh_add_file_request, ndmp4_fh_add_file_post, ndmp9_fh_add_file_request)       \
  X(4, fh_add_dir_request, ndmp4_fh_add_dir_post, ndmp9_fh_add_dir_request)          \
  X(4, fh_add_node_request, ndmp4_fh_add_node_post, ndmp9_fh_add_node_request)

/* Each list is expanded with NDMP_DECLARE_XLATE_PAIR, which receives the four values of every row.
   A row added to any list therefore needs matching ndmp_4to9_ and ndmp_9to4_ definitions. */
NDMP4_CONNECT_CONFIG_SCSI_XLATE(NDMP_DECLARE_XLATE_PAIR)
NDMP4_TAPE_MOVER_XLATE(NDMP_DECLARE_XLATE_PAIR)
NDMP4_DATA_NOTIFY_LOG_FH_XLATE(NDMP_DECLARE_XLATE_PAIR)

#endif
