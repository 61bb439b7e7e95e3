/*
 * Version 9 codecs of the bodies that do not exist: requests without
 * arguments and the CONNECT_CLOSE reply. Every version 9 table row has a
 * codec on both sides so that freeing never has to ask whether there is one.
 */
#ifndef NDMP9_NO_ARGUMENTS_H
#define NDMP9_NO_ARGUMENTS_H

#include <rpc/rpc.h>

#define NDMP9_EMPTY_BODIES(X)                                                   \
  X(connect_close_request) X(connect_close_reply)                              \
  X(config_get_host_info_request) X(config_get_connection_type_request)        \
  X(config_get_butype_info_request) X(config_get_fs_info_request)              \
  X(config_get_tape_info_request) X(config_get_scsi_info_request)              \
  X(config_get_server_info_request)                                            \
  X(scsi_close_request) X(scsi_get_state_request)                              \
  X(scsi_reset_device_request) X(scsi_reset_bus_request)                       \
  X(tape_close_request) X(tape_get_state_request)                              \
  X(data_get_state_request) X(data_abort_request) X(data_stop_request)         \
  X(data_get_env_request)                                                      \
  X(mover_get_state_request) X(mover_continue_request)                         \
  X(mover_abort_request) X(mover_stop_request) X(mover_close_request)

#ifdef __cplusplus
extern "C" {
#endif

/* Codes nothing and succeeds, whatever the operation. */
bool_t xdr_ndmp9_no_arguments(XDR *xdrs, void *objp);

#define NDMP9_DECLARE_EMPTY_CODEC(body) bool_t xdr_ndmp9_##body(XDR *xdrs, void *objp);
NDMP9_EMPTY_BODIES(NDMP9_DECLARE_EMPTY_CODEC)
#undef NDMP9_DECLARE_EMPTY_CODEC

#ifdef __cplusplus
}
#endif

#endif
