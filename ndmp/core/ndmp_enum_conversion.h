/*
 * Tables that convert the values of one wire version's enumeration to the
 * version 9 values and back. Row 0 says what each direction yields for a
 * value that no other row names; the rows after it map values, the first
 * match winning; (-1, -1) ends the table.
 */
#ifndef NDMP_ENUM_CONVERSION_H
#define NDMP_ENUM_CONVERSION_H

struct enum_conversion {
  int enum_x; /* value of the wire version */
  int enum_9; /* value of version 9 */
};

int convert_enum_to_9(const struct enum_conversion* table, int enum_x);
int convert_enum_from_9(const struct enum_conversion* table, int enum_9);

/* Converts into an enumeration member. A value that the table cannot
 * convert (it yields -1) is stored unchanged and the result is 1. */
template <typename E>
int convert_enum_member_to_9(const enum_conversion* table, int enum_x, E* dst) {
  int v = convert_enum_to_9(table, enum_x);
  *dst = static_cast<E>(v == -1 ? enum_x : v);
  return v == -1 ? 1 : 0;
}

template <typename E>
int convert_enum_member_from_9(const enum_conversion* table, int enum_9, E* dst) {
  int v = convert_enum_from_9(table, enum_9);
  *dst = static_cast<E>(v == -1 ? enum_9 : v);
  return v == -1 ? 1 : 0;
}

/* Version 2. */
extern const enum_conversion ndmp_29_auth_type[];
extern const enum_conversion ndmp_29_connect_reason[];
extern const enum_conversion ndmp_29_data_halt_reason[];
extern const enum_conversion ndmp_29_data_operation[];
extern const enum_conversion ndmp_29_data_state[];
extern const enum_conversion ndmp_29_error[];
extern const enum_conversion ndmp_29_file_type[];
extern const enum_conversion ndmp_29_mover_addr_type[];
extern const enum_conversion ndmp_29_mover_halt_reason[];
extern const enum_conversion ndmp_29_mover_mode[];
extern const enum_conversion ndmp_29_mover_pause_reason[];
extern const enum_conversion ndmp_29_mover_state[];
extern const enum_conversion ndmp_29_recovery_status[];
extern const enum_conversion ndmp_29_tape_mtio_op[];
extern const enum_conversion ndmp_29_tape_open_mode[];

/* Version 3. */
extern const enum_conversion ndmp_39_addr_type[];
extern const enum_conversion ndmp_39_auth_type[];
extern const enum_conversion ndmp_39_connect_reason[];
extern const enum_conversion ndmp_39_data_halt_reason[];
extern const enum_conversion ndmp_39_data_operation[];
extern const enum_conversion ndmp_39_data_state[];
extern const enum_conversion ndmp_39_error[];
extern const enum_conversion ndmp_39_file_type[];
extern const enum_conversion ndmp_39_log_type[];
extern const enum_conversion ndmp_39_mover_halt_reason[];
extern const enum_conversion ndmp_39_mover_mode[];
extern const enum_conversion ndmp_39_mover_pause_reason[];
extern const enum_conversion ndmp_39_mover_state[];
extern const enum_conversion ndmp_39_recovery_status[];
extern const enum_conversion ndmp_39_tape_mtio_op[];
extern const enum_conversion ndmp_39_tape_open_mode[];

/* Version 4. */
extern const enum_conversion ndmp_49_addr_type[];
extern const enum_conversion ndmp_49_auth_type[];
extern const enum_conversion ndmp_49_connect_reason[];
extern const enum_conversion ndmp_49_data_halt_reason[];
extern const enum_conversion ndmp_49_data_operation[];
extern const enum_conversion ndmp_49_data_state[];
extern const enum_conversion ndmp_49_error[];
extern const enum_conversion ndmp_49_file_type[];
extern const enum_conversion ndmp_49_log_type[];
extern const enum_conversion ndmp_49_mover_halt_reason[];
extern const enum_conversion ndmp_49_mover_mode[];
extern const enum_conversion ndmp_49_mover_pause_reason[];
extern const enum_conversion ndmp_49_mover_state[];
extern const enum_conversion ndmp_49_recovery_status[];
extern const enum_conversion ndmp_49_tape_mtio_op[];
extern const enum_conversion ndmp_49_tape_open_mode[];

#endif
