/*
 * Translators between version 2 bodies and version 9 bodies. Results as in
 * ndmp_translate.h; destinations come zeroed and own what is stored in them.
 */
#ifndef NDMP2_TRANSLATE_H
#define NDMP2_TRANSLATE_H

#include "ndmp/core/ndmp2_xdr.h"
#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_translate.h"

/* Parts that the message translators are built from. */

/* Error codes without a row become UNDEFINED_ERR; always 0. */
int ndmp_2to9_error(const ndmp2_error* src, ndmp9_error* dst);
/* Maps version 9 error codes back to version 2 codes; the error-mapping rule in the comment above
   is stated for the other direction only. */
int ndmp_9to2_error(const ndmp9_error* src, ndmp2_error* dst);

/* Single-pair forms. The _vec forms take a destination array that the caller supplies for n
   entries. The _vec_dup forms hand back their result array through valp and its count through
   lenp. */
int ndmp_2to9_pval(const ndmp2_pval* src, ndmp9_pval* dst);
int ndmp_9to2_pval(const ndmp9_pval* src, ndmp2_pval* dst);
/* dst must already hold room for n entries, since the signature carries no separate length for it. */
int ndmp_2to9_pval_vec(const ndmp2_pval* src, ndmp9_pval* dst, u_int n);
int ndmp_9to2_pval_vec(const ndmp9_pval* src, ndmp2_pval* dst, u_int n);
/* The caller supplies no storage: the array comes back through *valp and its length through *lenp,
   and by the header's rule the destination owns it. */
int ndmp_2to9_pval_vec_dup(const ndmp2_pval* src, u_int n, ndmp9_pval** valp, u_int* lenp);
int ndmp_9to2_pval_vec_dup(const ndmp9_pval* src, u_int n, ndmp2_pval** valp, u_int* lenp);

/* LOCAL or TCP; anything else gives -1 and an address typed -1. */
int ndmp_2to9_mover_addr(const ndmp2_mover_addr* src, ndmp9_addr* dst);
/* Its result is what ndmp_9to2_data_start_backup_request and ndmp_9to2_data_start_recover_request
   return whenever the rest of their body translates without a negative result. */
int ndmp_9to2_mover_addr(const ndmp9_addr* src, ndmp2_mover_addr* dst);

int ndmp_2to9_auth_data(const ndmp2_auth_data* src, ndmp9_auth_data* dst);
int ndmp_9to2_auth_data(const ndmp9_auth_data* src, ndmp2_auth_data* dst);
int ndmp_2to9_auth_attr(const ndmp2_auth_attr* src, ndmp9_auth_attr* dst);
int ndmp_9to2_auth_attr(const ndmp9_auth_attr* src, ndmp2_auth_attr* dst);

/* Entries of a recover's name list. */
int ndmp_2to9_name(const ndmp2_name* src, ndmp9_name* dst);
/* Single-entry forms, with the same _vec and _vec_dup shapes as the pval translators above. */
int ndmp_9to2_name(const ndmp9_name* src, ndmp2_name* dst);
int ndmp_2to9_name_vec(const ndmp2_name* src, ndmp9_name* dst, u_int n);
int ndmp_9to2_name_vec(const ndmp9_name* src, ndmp2_name* dst, u_int n);
int ndmp_2to9_name_vec_dup(const ndmp2_name* src, u_int n, ndmp9_name** valp, u_int* lenp);
int ndmp_9to2_name_vec_dup(const ndmp9_name* src, u_int n, ndmp2_name** valp, u_int* lenp);

/* Version 2 has no link count or node in its statistics: those stay as the
 * destination holds them. */
int ndmp_2to9_unix_file_stat(const ndmp2_unix_file_stat* src, ndmp9_file_stat* dst);
/* Version 2 statistics have no node field. A caller that needs the node on the version 2 side
   takes it from the version 9 statistics itself, as the file-history node translator does. */
int ndmp_9to2_unix_file_stat(const ndmp9_file_stat* src, ndmp2_unix_file_stat* dst);

/* Message translators, X(version, body, version 2 type, version 9 type). */

#define NDMP2_CONNECT_CONFIG_SCSI_XLATE(X)                                           \
  X(2, connect_open_request, ndmp2_connect_open_request, ndmp9_connect_open_request) \
  X(2, connect_client_auth_request, ndmp2_connect_client_auth_request,               \
    ndmp9_connect_client_auth_request)                                               \
  X(2, config_get_host_info_reply, ndmp2_config_get_host_info_reply,                 \
    ndmp9_config_get_host_info_reply)                                                \
  X(2, config_get_mover_type_reply, ndmp2_config_get_mover_type_reply,               \
    ndmp9_config_get_connection_type_reply)                                          \
  X(2, config_get_auth_attr_request, ndmp2_config_get_auth_attr_request,             \
    ndmp9_config_get_auth_attr_request)                                              \
  X(2, config_get_auth_attr_reply, ndmp2_config_get_auth_attr_reply,                 \
    ndmp9_config_get_auth_attr_reply)                                                \
  X(2, scsi_open_request, ndmp2_scsi_open_request, ndmp9_scsi_open_request)          \
  X(2, scsi_get_state_reply, ndmp2_scsi_get_state_reply, ndmp9_scsi_get_state_reply) \
  X(2, scsi_set_target_request, ndmp2_scsi_set_target_request,                       \
    ndmp9_scsi_set_target_request)                                                   \
  X(2, execute_cdb_request, ndmp2_execute_cdb_request, ndmp9_execute_cdb_request)    \
  X(2, execute_cdb_reply, ndmp2_execute_cdb_reply, ndmp9_execute_cdb_reply)

/* Tape and mover rows; each names the same body in both versions, so the translator pair takes
   that body's name. */
#define NDMP2_TAPE_MOVER_XLATE(X)                                                       \
  X(2, tape_open_request, ndmp2_tape_open_request, ndmp9_tape_open_request)             \
  X(2, tape_get_state_reply, ndmp2_tape_get_state_reply, ndmp9_tape_get_state_reply)    \
  X(2, tape_mtio_request, ndmp2_tape_mtio_request, ndmp9_tape_mtio_request)             \
  X(2, tape_mtio_reply, ndmp2_tape_mtio_reply, ndmp9_tape_mtio_reply)                   \
  X(2, tape_write_request, ndmp2_tape_write_request, ndmp9_tape_write_request)          \
  X(2, tape_write_reply, ndmp2_tape_write_reply, ndmp9_tape_write_reply)                \
  X(2, tape_read_request, ndmp2_tape_read_request, ndmp9_tape_read_request)             \
  X(2, tape_read_reply, ndmp2_tape_read_reply, ndmp9_tape_read_reply)                   \
  X(2, mover_get_state_reply, ndmp2_mover_get_state_reply, ndmp9_mover_get_state_reply) \
  X(2, mover_listen_request, ndmp2_mover_listen_request, ndmp9_mover_listen_request)    \
  X(2, mover_listen_reply, ndmp2_mover_listen_reply, ndmp9_mover_listen_reply)          \
  X(2, mover_set_window_request, ndmp2_mover_set_window_request,                        \
    ndmp9_mover_set_window_request)                                                     \
  X(2, mover_read_request, ndmp2_mover_read_request, ndmp9_mover_read_request)          \
  X(2, mover_set_record_size_request, ndmp2_mover_set_record_size_request,              \
    ndmp9_mover_set_record_size_request)

/* The file-history rows map the version 2 unix_path, unix_dir and unix_node posts onto the version
   9 file, dir and node bodies. Those translators therefore change type names as well as versions. */
#define NDMP2_DATA_NOTIFY_LOG_FH_XLATE(X)                                                   \
  X(2, data_get_state_reply, ndmp2_data_get_state_reply, ndmp9_data_get_state_reply)        \
  X(2, data_start_backup_request, ndmp2_data_start_backup_request,                          \
    ndmp9_data_start_backup_request)                                                        \
  X(2, data_start_recover_request, ndmp2_data_start_recover_request,                        \
    ndmp9_data_start_recover_request)                                                       \
  X(2, data_get_env_reply, ndmp2_data_get_env_reply, ndmp9_data_get_env_reply)              \
  X(2, notify_data_halted_request, ndmp2_notify_data_halted_request,                        \
    ndmp9_notify_data_halted_request)                                                       \
  X(2, notify_connected_request, ndmp2_notify_connected_request,                            \
    ndmp9_notify_connected_request)                                                         \
  X(2, notify_mover_halted_request, ndmp2_notify_mover_halted_request,                      \
    ndmp9_notify_mover_halted_request)                                                      \
  X(2, notify_mover_paused_request, ndmp2_notify_mover_paused_request,                      \
    ndmp9_notify_mover_paused_request)                                                      \
  X(2, notify_data_read_request, ndmp2_notify_data_read_request,                            \
    ndmp9_notify_data_read_request)                                                         \
  X(2, log_file_request, ndmp2_log_file_request, ndmp9_log_file_request)                    \
  X(2, fh_add_unix_path_request, ndmp2_fh_add_unix_path_request, ndmp9_fh_add_file_request) \
  X(2, fh_add_unix_dir_request, ndmp2_fh_add_unix_dir_request, ndmp9_fh_add_dir_request)    \
  X(2, fh_add_unix_node_request, ndmp2_fh_add_unix_node_request, ndmp9_fh_add_node_request)

/* Each row expands through NDMP_DECLARE_XLATE_PAIR. The definitions in the translate sources are
   named ndmp_2to9_<body> and ndmp_9to2_<body>, each taking a const source and a destination of the
   row's two types. */
NDMP2_CONNECT_CONFIG_SCSI_XLATE(NDMP_DECLARE_XLATE_PAIR)
NDMP2_TAPE_MOVER_XLATE(NDMP_DECLARE_XLATE_PAIR)
NDMP2_DATA_NOTIFY_LOG_FH_XLATE(NDMP_DECLARE_XLATE_PAIR)

#endif
