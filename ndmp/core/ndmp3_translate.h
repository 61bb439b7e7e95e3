/*
 * Translators between version 3 bodies and version 9 bodies. Results as in
 * ndmp_translate.h; destinations come zeroed and own what is stored in them.
 */
#ifndef NDMP3_TRANSLATE_H
#define NDMP3_TRANSLATE_H

#include "ndmp/core/ndmp3_xdr.h"
#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_translate.h"

/* Parts that the message translators are built from. */

/* Error codes without a row become UNDEFINED_ERR; always 0. */
int ndmp_3to9_error(const ndmp3_error* src, ndmp9_error* dst);
/* Reverse lookup through the same ndmp_39_error table; the definition also always returns 0. */
int ndmp_9to3_error(const ndmp9_error* src, ndmp3_error* dst);

/* Both directions call the one ndmp_translate_pval, so a change there affects both. */
int ndmp_3to9_pval(const ndmp3_pval* src, ndmp9_pval* dst);
int ndmp_9to3_pval(const ndmp9_pval* src, ndmp3_pval* dst);
/* Fill a caller-owned array of n entries, one translated entry per source entry. */
int ndmp_3to9_pval_vec(const ndmp3_pval* src, ndmp9_pval* dst, u_int n);
int ndmp_9to3_pval_vec(const ndmp9_pval* src, ndmp3_pval* dst, u_int n);
/* Hand back a new array through valp and its count through lenp instead of filling one the caller
   supplies. */
int ndmp_3to9_pval_vec_dup(const ndmp3_pval* src, u_int n, ndmp9_pval** valp, u_int* lenp);
int ndmp_9to3_pval_vec_dup(const ndmp9_pval* src, u_int n, ndmp3_pval** valp, u_int* lenp);

/* LOCAL or TCP; anything else gives -1 and an address typed -1. */
int ndmp_3to9_addr(const ndmp3_addr* src, ndmp9_addr* dst);
/* Shares ndmp_translate_addr with the form above, fed the version 9 union arm instead. */
int ndmp_9to3_addr(const ndmp9_addr* src, ndmp3_addr* dst);

/* The type and union travel together through ndmp_translate_auth_data, so a new auth type is
   handled there rather than here. */
int ndmp_3to9_auth_data(const ndmp3_auth_data* src, ndmp9_auth_data* dst);
int ndmp_9to3_auth_data(const ndmp9_auth_data* src, ndmp3_auth_data* dst);
/* Same arrangement as auth data, through ndmp_translate_auth_attr. */
int ndmp_3to9_auth_attr(const ndmp3_auth_attr* src, ndmp9_auth_attr* dst);
int ndmp_9to3_auth_attr(const ndmp9_auth_attr* src, ndmp3_auth_attr* dst);

/* Entries of a recover's name list. */
int ndmp_3to9_name(const ndmp3_name* src, ndmp9_name* dst);
/* Splits one version 9 destination path into destination_dir and new_name; the definition gives
   the boundary rule and its special case for ".". */
int ndmp_9to3_name(const ndmp9_name* src, ndmp3_name* dst);
/* Applied entry by entry through the single-entry forms, so every entry follows the same path
   rules. */
int ndmp_3to9_name_vec(const ndmp3_name* src, ndmp9_name* dst, u_int n);
int ndmp_9to3_name_vec(const ndmp9_name* src, ndmp3_name* dst, u_int n);
/* As the _vec forms, but the array and its count come back through valp and lenp. */
int ndmp_3to9_name_vec_dup(const ndmp3_name* src, u_int n, ndmp9_name** valp, u_int* lenp);
int ndmp_9to3_name_vec_dup(const ndmp9_name* src, u_int n, ndmp3_name** valp, u_int* lenp);

/* The node and file-history position belong to the enclosing record. */
int ndmp_3to9_file_stat(const ndmp3_file_stat* src, ndmp9_file_stat* dst, ndmp3_u_quad node,
                        ndmp3_u_quad fh_info);
/* Unlike the 3to9 form, this has no parameters for node or file-history position, so it writes
   only the stat body it is given. */
int ndmp_9to3_file_stat(const ndmp9_file_stat* src, ndmp3_file_stat* dst);

/* Both forms read or write the v3attr member of each version 9 device capability. */
int ndmp_3to9_device_info_vec_dup(const ndmp3_device_info* src, u_int n,
                                  ndmp9_device_info** valp, u_int* lenp);
int ndmp_9to3_device_info_vec_dup(const ndmp9_device_info* src, u_int n,
                                  ndmp3_device_info** valp, u_int* lenp);

/* Message translators, X(version, body, version 3 type, version 9 type). */

#define NDMP3_CONNECT_CONFIG_SCSI_XLATE(X)                                           \
  X(3, connect_open_request, ndmp3_connect_open_request, ndmp9_connect_open_request) \
  X(3, connect_client_auth_request, ndmp3_connect_client_auth_request,               \
    ndmp9_connect_client_auth_request)                                               \
  X(3, config_get_host_info_reply, ndmp3_config_get_host_info_reply,                 \
    ndmp9_config_get_host_info_reply)                                                \
  X(3, config_get_connection_type_reply, ndmp3_config_get_connection_type_reply,     \
    ndmp9_config_get_connection_type_reply)                                          \
  X(3, config_get_auth_attr_request, ndmp3_config_get_auth_attr_request,             \
    ndmp9_config_get_auth_attr_request)                                              \
  X(3, config_get_auth_attr_reply, ndmp3_config_get_auth_attr_reply,                 \
    ndmp9_config_get_auth_attr_reply)                                                \
  X(3, config_get_butype_info_reply, ndmp3_config_get_butype_info_reply,             \
    ndmp9_config_get_butype_info_reply)                                              \
  X(3, config_get_fs_info_reply, ndmp3_config_get_fs_info_reply,                     \
    ndmp9_config_get_fs_info_reply)                                                  \
  X(3, config_get_tape_info_reply, ndmp3_config_get_tape_info_reply,                 \
    ndmp9_config_get_tape_info_reply)                                                \
  X(3, config_get_scsi_info_reply, ndmp3_config_get_scsi_info_reply,                 \
    ndmp9_config_get_scsi_info_reply)                                                \
  X(3, config_get_server_info_reply, ndmp3_config_get_server_info_reply,             \
    ndmp9_config_get_server_info_reply)                                              \
  X(3, scsi_open_request, ndmp3_scsi_open_request, ndmp9_scsi_open_request)          \
  X(3, scsi_get_state_reply, ndmp3_scsi_get_state_reply, ndmp9_scsi_get_state_reply) \
  X(3, scsi_set_target_request, ndmp3_scsi_set_target_request,                       \
    ndmp9_scsi_set_target_request)                                                   \
  X(3, execute_cdb_request, ndmp3_execute_cdb_request, ndmp9_execute_cdb_request)    \
  X(3, execute_cdb_reply, ndmp3_execute_cdb_reply, ndmp9_execute_cdb_reply)

/* Each entry gets a ndmp_3to9_ and ndmp_9to3_ pair once expanded below, and a matching pair must
   be defined, as the notify and file-history definitions match their entries. */
#define NDMP3_TAPE_MOVER_XLATE(X)                                                       \
  X(3, tape_open_request, ndmp3_tape_open_request, ndmp9_tape_open_request)             \
  X(3, tape_get_state_reply, ndmp3_tape_get_state_reply, ndmp9_tape_get_state_reply)    \
  X(3, tape_mtio_request, ndmp3_tape_mtio_request, ndmp9_tape_mtio_request)             \
  X(3, tape_mtio_reply, ndmp3_tape_mtio_reply, ndmp9_tape_mtio_reply)                   \
  X(3, tape_write_request, ndmp3_tape_write_request, ndmp9_tape_write_request)          \
  X(3, tape_write_reply, ndmp3_tape_write_reply, ndmp9_tape_write_reply)                \
  X(3, tape_read_request, ndmp3_tape_read_request, ndmp9_tape_read_request)             \
  X(3, tape_read_reply, ndmp3_tape_read_reply, ndmp9_tape_read_reply)                   \
  X(3, mover_get_state_reply, ndmp3_mover_get_state_reply, ndmp9_mover_get_state_reply) \
  X(3, mover_listen_request, ndmp3_mover_listen_request, ndmp9_mover_listen_request)    \
  X(3, mover_listen_reply, ndmp3_mover_listen_reply, ndmp9_mover_listen_reply)          \
  X(3, mover_connect_request, ndmp3_mover_connect_request, ndmp9_mover_connect_request) \
  X(3, mover_set_window_request, ndmp3_mover_set_window_request,                        \
    ndmp9_mover_set_window_request)                                                     \
  X(3, mover_read_request, ndmp3_mover_read_request, ndmp9_mover_read_request)          \
  X(3, mover_set_record_size_request, ndmp3_mover_set_record_size_request,              \
    ndmp9_mover_set_record_size_request)

/* Bodies here are the ones whose pairs the notify, log and file-history file defines, alongside
   the data bodies. */
#define NDMP3_DATA_NOTIFY_LOG_FH_XLATE(X)                                            \
  X(3, data_get_state_reply, ndmp3_data_get_state_reply, ndmp9_data_get_state_reply) \
  X(3, data_start_backup_request, ndmp3_data_start_backup_request,                   \
    ndmp9_data_start_backup_request)                                                 \
  X(3, data_start_recover_request, ndmp3_data_start_recover_request,                 \
    ndmp9_data_start_recover_request)                                                \
  X(3, data_get_env_reply, ndmp3_data_get_env_reply, ndmp9_data_get_env_reply)       \
  X(3, data_listen_request, ndmp3_data_listen_request, ndmp9_data_listen_request)    \
  X(3, data_listen_reply, ndmp3_data_listen_reply, ndmp9_data_listen_reply)          \
  X(3, data_connect_request, ndmp3_data_connect_request, ndmp9_data_connect_request) \
  X(3, notify_data_halted_request, ndmp3_notify_data_halted_request,                 \
    ndmp9_notify_data_halted_request)                                                \
  X(3, notify_connected_request, ndmp3_notify_connected_request,                     \
    ndmp9_notify_connected_request)                                                  \
  X(3, notify_mover_halted_request, ndmp3_notify_mover_halted_request,               \
    ndmp9_notify_mover_halted_request)                                               \
  X(3, notify_mover_paused_request, ndmp3_notify_mover_paused_request,               \
    ndmp9_notify_mover_paused_request)                                               \
  X(3, notify_data_read_request, ndmp3_notify_data_read_request,                     \
    ndmp9_notify_data_read_request)                                                  \
  X(3, log_file_request, ndmp3_log_file_request, ndmp9_log_file_request)             \
  X(3, log_message_request, ndmp3_log_message_request, ndmp9_log_message_request)    \
  X(3, fh_add_file_request, ndmp3_fh_add_file_request, ndmp9_fh_add_file_request)    \
  X(3, fh_add_dir_request, ndmp3_fh_add_dir_request, ndmp9_fh_add_dir_request)       \
  X(3, fh_add_node_request, ndmp3_fh_add_node_request, ndmp9_fh_add_node_request)

/* All three lists expand through the same macro, so moving an entry between lists changes nothing
   declared. */
NDMP3_CONNECT_CONFIG_SCSI_XLATE(NDMP_DECLARE_XLATE_PAIR)
NDMP3_TAPE_MOVER_XLATE(NDMP_DECLARE_XLATE_PAIR)
NDMP3_DATA_NOTIFY_LOG_FH_XLATE(NDMP_DECLARE_XLATE_PAIR)

#endif
