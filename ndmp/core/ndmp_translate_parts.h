/*
 * The parts of one wire version that its message translators are built
 * from, under the same names in every version, so that one template can
 * build the translators of several versions. Each function exists in both
 * directions (told apart by the argument types).
 */
#ifndef NDMP_TRANSLATE_PARTS_H
#define NDMP_TRANSLATE_PARTS_H

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_enum_conversion.h"

/* Defines two overloads named `part`. One goes from the version's type to version 9 through
   ndmp_Vto9_part, and the other comes back through ndmp_9toV_part. The const source pointer picks
   the direction. For example, NDMP_XLATE_PART(3, error, ndmp3_error, ndmp9_error) makes
   error(const ndmp3_error*, ndmp9_error*) call ndmp_3to9_error. */
#define NDMP_XLATE_PART(V, part, vx_type, v9_type)                                    \
  static int part(const vx_type* s, v9_type* d) { return ndmp_##V##to9_##part(s, d); } \
  static int part(const v9_type* s, vx_type* d) { return ndmp_9to##V##_##part(s, d); }

/* Defines the same pair for functions over an array of n source elements: the destination array
   comes back through *valp and its count through *lenp, so the caller passes no destination
   storage. */
#define NDMP_XLATE_VEC_PART(V, part, vx_type, v9_type)                   \
  static int part(const vx_type* s, u_int n, v9_type** valp, u_int* lenp) { \
    return ndmp_##V##to9_##part(s, n, valp, lenp);                          \
  }                                                                         \
  static int part(const v9_type* s, u_int n, vx_type** valp, u_int* lenp) { \
    return ndmp_9to##V##_##part(s, n, valp, lenp);                          \
  }

/* Gives every parts struct the shared enum conversion tables under one name, so that a template
   can use Parts::data_state whatever version it is built for. V is pasted right before the 9, so
   V=3 names ndmp_39_data_state. */
#define NDMP_XLATE_TABLES(V)                                                                \
  static constexpr const enum_conversion* data_operation = ndmp_##V##9_data_operation;       \
  static constexpr const enum_conversion* data_state = ndmp_##V##9_data_state;               \
  static constexpr const enum_conversion* data_halt_reason = ndmp_##V##9_data_halt_reason;   \
  static constexpr const enum_conversion* connect_reason = ndmp_##V##9_connect_reason;       \
  static constexpr const enum_conversion* mover_halt_reason = ndmp_##V##9_mover_halt_reason; \
  static constexpr const enum_conversion* mover_pause_reason = ndmp_##V##9_mover_pause_reason; \
  static constexpr const enum_conversion* recovery_status = ndmp_##V##9_recovery_status;

/* Version 2 has no addr_type, log_type, file_stat or unix_name here, so a template that uses them
   builds only for versions 3 and 4. */
struct ndmp2_xlate_parts {
  NDMP_XLATE_PART(2, error, ndmp2_error, ndmp9_error)
  NDMP_XLATE_VEC_PART(2, name_vec_dup, ndmp2_name, ndmp9_name)
  NDMP_XLATE_TABLES(2)
  static int addr(const ndmp2_mover_addr* s, ndmp9_addr* d) { return ndmp_2to9_mover_addr(s, d); }
  static int addr(const ndmp9_addr* s, ndmp2_mover_addr* d) { return ndmp_9to2_mover_addr(s, d); }
};

struct ndmp3_xlate_parts {
  NDMP_XLATE_PART(3, error, ndmp3_error, ndmp9_error)
  NDMP_XLATE_PART(3, addr, ndmp3_addr, ndmp9_addr)
  NDMP_XLATE_VEC_PART(3, name_vec_dup, ndmp3_name, ndmp9_name)
  NDMP_XLATE_TABLES(3)
  static constexpr const enum_conversion* addr_type = ndmp_39_addr_type;
  static constexpr const enum_conversion* log_type = ndmp_39_log_type;
  /* The direction to version 9 takes node and fh_info as extra arguments and the reverse does not,
     so these overloads differ in arity as well as constness. */
  static int file_stat(const ndmp3_file_stat* s, ndmp9_file_stat* d, ndmp9_u_quad node,
                       ndmp9_u_quad fh_info) {
    return ndmp_3to9_file_stat(s, d, node, fh_info);
  }
  static int file_stat(const ndmp9_file_stat* s, ndmp3_file_stat* d) {
    return ndmp_9to3_file_stat(s, d);
  }
  /* Both overloads return a reference to the union member, so a template can read and assign the
     name pointer without naming ndmp3_file_name_u. The const overload's reference cannot reseat
     the pointer. */
  static char* const& unix_name(const ndmp3_file_name& n) { return n.ndmp3_file_name_u.unix_name; }
  static char*& unix_name(ndmp3_file_name& n) { return n.ndmp3_file_name_u.unix_name; }
};

/* Version 4 matches version 3 member for member, so a template built with ndmp3_xlate_parts also
   builds with this one. */
struct ndmp4_xlate_parts {
  NDMP_XLATE_PART(4, error, ndmp4_error, ndmp9_error)
  NDMP_XLATE_PART(4, addr, ndmp4_addr, ndmp9_addr)
  NDMP_XLATE_VEC_PART(4, name_vec_dup, ndmp4_name, ndmp9_name)
  NDMP_XLATE_TABLES(4)
  static constexpr const enum_conversion* addr_type = ndmp_49_addr_type;
  static constexpr const enum_conversion* log_type = ndmp_49_log_type;
  static int file_stat(const ndmp4_file_stat* s, ndmp9_file_stat* d, ndmp9_u_quad node,
                       ndmp9_u_quad fh_info) {
    return ndmp_4to9_file_stat(s, d, node, fh_info);
  }
  static int file_stat(const ndmp9_file_stat* s, ndmp4_file_stat* d) {
    return ndmp_9to4_file_stat(s, d);
  }
  static char* const& unix_name(const ndmp4_file_name& n) { return n.ndmp4_file_name_u.unix_name; }
  static char*& unix_name(ndmp4_file_name& n) { return n.ndmp4_file_name_u.unix_name; }
};

#undef NDMP_XLATE_PART
#undef NDMP_XLATE_VEC_PART
#undef NDMP_XLATE_TABLES

#endif
