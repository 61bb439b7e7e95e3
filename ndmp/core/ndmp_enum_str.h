/*
 * Names of enumerated values: one constant table per enumeration, from value
 * to the enumerator's own identifier. A lookup never fails: a value without
 * a row is named by a fallback text that belongs to the calling thread and
 * stays intact until eight further fallbacks of that thread.
 *
 */
#ifndef NDMP_ENUM_STR_H
#define NDMP_ENUM_STR_H

#include <stdint.h>

struct ndmp_enum_str_table {
  const char *name;  /* null ends a table */
  int32_t value;
};

/* The name of `value` in `table`, else "?0x%x?" with the value as unsigned
 * 32-bit hexadecimal. Never null. */
const char *ndmp_enum_to_str(int value, const struct ndmp_enum_str_table *table);

/* 1 and *out = the value of the row named exactly `name`; 0 and *out
 * untouched when no row is. */
int ndmp_enum_from_str(int *out, const char *name, const struct ndmp_enum_str_table *table);

/* Every table, as X(version prefix, enumeration), in the order of the
 * enumerations' versions. ndmpN_<enum>_table names the enumeration
 * ndmpN_<enum>. */
#define NDMP_ENUM_STR_TABLES(X)                                                        \
  X(ndmp0, error) X(ndmp0, header_message_type) X(ndmp0, message)                      \
  X(ndmp0, connect_reason)                                                             \
  X(ndmp2, error) X(ndmp2, header_message_type) X(ndmp2, message) X(ndmp2, auth_type)  \
  X(ndmp2, mover_addr_type) X(ndmp2, tape_open_mode) X(ndmp2, tape_mtio_op)            \
  X(ndmp2, mover_state) X(ndmp2, mover_pause_reason) X(ndmp2, mover_halt_reason)       \
  X(ndmp2, mover_mode) X(ndmp2, data_operation) X(ndmp2, data_state)                   \
  X(ndmp2, data_halt_reason) X(ndmp2, connect_reason) X(ndmp2, debug_level)            \
  X(ndmp2, unix_file_type)                                                             \
  X(ndmp3, error) X(ndmp3, header_message_type) X(ndmp3, message) X(ndmp3, auth_type)  \
  X(ndmp3, addr_type) X(ndmp3, tape_open_mode) X(ndmp3, tape_mtio_op)                  \
  X(ndmp3, mover_state) X(ndmp3, mover_pause_reason) X(ndmp3, mover_halt_reason)       \
  X(ndmp3, mover_mode) X(ndmp3, data_operation) X(ndmp3, data_state)                   \
  X(ndmp3, data_halt_reason) X(ndmp3, connect_reason) X(ndmp3, log_type)               \
  X(ndmp3, fs_type) X(ndmp3, file_type)                                                \
  X(ndmp4, error) X(ndmp4, header_message_type) X(ndmp4, message) X(ndmp4, auth_type)  \
  X(ndmp4, addr_type) X(ndmp4, tape_open_mode) X(ndmp4, tape_mtio_op)                  \
  X(ndmp4, mover_state) X(ndmp4, mover_pause_reason) X(ndmp4, mover_halt_reason)       \
  X(ndmp4, mover_mode) X(ndmp4, data_operation) X(ndmp4, data_state)                   \
  X(ndmp4, data_halt_reason) X(ndmp4, connection_status_reason) X(ndmp4, log_type)     \
  X(ndmp4, fs_type) X(ndmp4, file_type) X(ndmp4, recovery_status)                      \
  X(ndmp9, error) X(ndmp9, auth_type) X(ndmp9, addr_type) X(ndmp9, tape_open_mode)     \
  X(ndmp9, tape_mtio_op) X(ndmp9, mover_state) X(ndmp9, mover_pause_reason)            \
  X(ndmp9, mover_halt_reason) X(ndmp9, mover_mode) X(ndmp9, data_operation)            \
  X(ndmp9, data_state) X(ndmp9, data_halt_reason) X(ndmp9, file_type)

/* Per table: the table, ndmpN_<enum>_to_str(value) and
 * ndmpN_<enum>_from_str(out, name) over it. */
#define NDMP_ENUM_STR_DECLARE(V, E)                                  \
  extern const struct ndmp_enum_str_table V##_##E##_table[];         \
  const char *V##_##E##_to_str(int value);                           \
  int V##_##E##_from_str(int *out, const char *name);
NDMP_ENUM_STR_TABLES(NDMP_ENUM_STR_DECLARE)
#undef NDMP_ENUM_STR_DECLARE

/* Names and printers stay inside libwirecore, but for the few that the agent
 * library uses. */
#define NDMP_NAMES_EXPORT __attribute__((visibility("default")))

/* The message's name in a protocol version given at run time: versions 0,
 * 2, 3 and 4 by their tables, any other as "v%dmsg0x%04x". */
NDMP_NAMES_EXPORT const char *ndmp_message_to_str(int protocol_version, int message);

/* The error's name: versions 0, 2, 3, 4 and 9 by their tables, any other as
 * "v%d-err%d". */
NDMP_NAMES_EXPORT const char *ndmp_error_to_str(int protocol_version, int error);

NDMP_NAMES_EXPORT const char *ndmp9_error_to_str(int value);
NDMP_NAMES_EXPORT const char *ndmp9_addr_type_to_str(int value);
NDMP_NAMES_EXPORT const char *ndmp9_mover_mode_to_str(int value);
NDMP_NAMES_EXPORT const char *ndmp9_mover_pause_reason_to_str(int value);
NDMP_NAMES_EXPORT const char *ndmp9_tape_mtio_op_to_str(int value);

#endif
