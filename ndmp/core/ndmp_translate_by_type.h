/*
 * Each wire version's conversion tables and shared translators, reached
 * through the types they translate, so that one template serves the same
 * message body of versions 2, 3 and 4 in both directions: the argument
 * types say which version and which direction.
 *
 * Results as in ndmp_translate.h.
 */
#ifndef NDMP_TRANSLATE_BY_TYPE_H
#define NDMP_TRANSLATE_BY_TYPE_H

#include <string.h>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_enum_conversion.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "ndmp/core/ndmp_translate_generic.h"

/* The conversion table of a wire enumeration type that has exactly one. */
template <typename W>
struct ndmp_enum_table {};

#define NDMP_ENUM_TABLE(W, T)                           \
  template <>                                           \
  struct ndmp_enum_table<W> {                           \
    static const enum_conversion* table() { return T; } \
  };
#define NDMP_ENUM_TABLES(V, N)                                                 \
  NDMP_ENUM_TABLE(ndmp##V##_error, ndmp_##N##_error)                           \
  NDMP_ENUM_TABLE(ndmp##V##_auth_type, ndmp_##N##_auth_type)                   \
  NDMP_ENUM_TABLE(ndmp##V##_tape_open_mode, ndmp_##N##_tape_open_mode)         \
  NDMP_ENUM_TABLE(ndmp##V##_tape_mtio_op, ndmp_##N##_tape_mtio_op)             \
  NDMP_ENUM_TABLE(ndmp##V##_mover_mode, ndmp_##N##_mover_mode)                 \
  NDMP_ENUM_TABLE(ndmp##V##_mover_state, ndmp_##N##_mover_state)               \
  NDMP_ENUM_TABLE(ndmp##V##_mover_pause_reason, ndmp_##N##_mover_pause_reason) \
  NDMP_ENUM_TABLE(ndmp##V##_mover_halt_reason, ndmp_##N##_mover_halt_reason)   \
  NDMP_ENUM_TABLE(ndmp##V##_data_operation, ndmp_##N##_data_operation)         \
  NDMP_ENUM_TABLE(ndmp##V##_data_state, ndmp_##N##_data_state)                 \
  NDMP_ENUM_TABLE(ndmp##V##_data_halt_reason, ndmp_##N##_data_halt_reason)
NDMP_ENUM_TABLES(2, 29)
NDMP_ENUM_TABLES(3, 39)
NDMP_ENUM_TABLES(4, 49)
NDMP_ENUM_TABLE(ndmp2_mover_addr_type, ndmp_29_mover_addr_type)
NDMP_ENUM_TABLE(ndmp3_addr_type, ndmp_39_addr_type)
NDMP_ENUM_TABLE(ndmp4_addr_type, ndmp_49_addr_type)
NDMP_ENUM_TABLE(ndmp2_connect_reason, ndmp_29_connect_reason)
NDMP_ENUM_TABLE(ndmp3_connect_reason, ndmp_39_connect_reason)
NDMP_ENUM_TABLE(ndmp4_connection_status_reason, ndmp_49_connect_reason)
NDMP_ENUM_TABLE(ndmp3_log_type, ndmp_39_log_type)
NDMP_ENUM_TABLE(ndmp4_log_type, ndmp_49_log_type)
NDMP_ENUM_TABLE(ndmp4_recovery_status, ndmp_49_recovery_status)
#undef NDMP_ENUM_TABLES
#undef NDMP_ENUM_TABLE

/* A wire value to version 9 or back through the wire type's table; a value
 * without a row is stored unchanged and the result is 1. */
template <typename W, typename E9>
auto ndmp_translate_enum(W src, E9* dst) -> decltype(ndmp_enum_table<W>::table(), 0) {
  return convert_enum_member_to_9(ndmp_enum_table<W>::table(), src, dst);
}

template <typename E9, typename W>
auto ndmp_translate_enum(E9 src, W* dst) -> decltype(ndmp_enum_table<W>::table(), 0) {
  return convert_enum_member_from_9(ndmp_enum_table<W>::table(), src, dst);
}

/* A number that may be absent, in either direction (all ones on the wires). */
inline int ndmp_translate_valid(const u_long* src, ndmp9_valid_u_long* dst) {
  return convert_valid_u_long_to_9(src, dst);
}
inline int ndmp_translate_valid(const ndmp9_valid_u_long* src, u_long* dst) {
  return convert_valid_u_long_from_9(src, dst);
}
inline int ndmp_translate_valid(const ndmp9_u_quad* src, ndmp9_valid_u_quad* dst) {
  return convert_valid_u_quad_to_9(src, dst);
}
inline int ndmp_translate_valid(const ndmp9_valid_u_quad* src, ndmp9_u_quad* dst) {
  return convert_valid_u_quad_from_9(src, dst);
}

/* A version's shared translator of one part, in either direction. */
#define NDMP_TRANSLATE_PART(V, vx_type, v9_type, fn)                 \
  inline int ndmp_translate_part(const vx_type* src, v9_type* dst) { \
    return ndmp_##V##to9_##fn(src, dst);                             \
  }                                                                  \
  inline int ndmp_translate_part(const v9_type* src, vx_type* dst) { \
    return ndmp_9to##V##_##fn(src, dst);                             \
  }
#define NDMP_TRANSLATE_AUTH_PARTS(V)                                      \
  NDMP_TRANSLATE_PART(V, ndmp##V##_auth_data, ndmp9_auth_data, auth_data) \
  NDMP_TRANSLATE_PART(V, ndmp##V##_auth_attr, ndmp9_auth_attr, auth_attr)
NDMP_TRANSLATE_AUTH_PARTS(2)
NDMP_TRANSLATE_AUTH_PARTS(3)
NDMP_TRANSLATE_AUTH_PARTS(4)
NDMP_TRANSLATE_PART(2, ndmp2_mover_addr, ndmp9_addr, mover_addr)
NDMP_TRANSLATE_PART(3, ndmp3_addr, ndmp9_addr, addr)
NDMP_TRANSLATE_PART(4, ndmp4_addr, ndmp9_addr, addr)
#undef NDMP_TRANSLATE_AUTH_PARTS
#undef NDMP_TRANSLATE_PART

#define NDMP_TRANSLATE_DEVICES(V)                                                            \
  inline int ndmp_translate_device_info_vec_dup(const ndmp##V##_device_info* src, u_int n,   \
                                                ndmp9_device_info** valp, u_int* lenp) {     \
    return ndmp_##V##to9_device_info_vec_dup(src, n, valp, lenp);                            \
  }                                                                                          \
  inline int ndmp_translate_device_info_vec_dup(const ndmp9_device_info* src, u_int n,       \
                                                ndmp##V##_device_info** valp, u_int* lenp) { \
    return ndmp_9to##V##_device_info_vec_dup(src, n, valp, lenp);                            \
  }
NDMP_TRANSLATE_DEVICES(3)
NDMP_TRANSLATE_DEVICES(4)
#undef NDMP_TRANSLATE_DEVICES

#define NDMP_TRANSLATE_NAMES(V)                                                                \
  inline int ndmp_translate_name_vec_dup(const ndmp##V##_name* src, u_int n, ndmp9_name** valp, \
                                         u_int* lenp) {                                         \
    return ndmp_##V##to9_name_vec_dup(src, n, valp, lenp);                                      \
  }                                                                                             \
  inline int ndmp_translate_name_vec_dup(const ndmp9_name* src, u_int n, ndmp##V##_name** valp, \
                                         u_int* lenp) {                                         \
    return ndmp_9to##V##_name_vec_dup(src, n, valp, lenp);                                      \
  }
NDMP_TRANSLATE_NAMES(2)
NDMP_TRANSLATE_NAMES(3)
NDMP_TRANSLATE_NAMES(4)
#undef NDMP_TRANSLATE_NAMES

/* Members that versions name otherwise: NDMP_MEMBER_NAMED(fn, member) for
 * each name makes fn(r) whichever of those members the body has. */
#define NDMP_MEMBER_NAMED(fn, member)   \
  template <typename R>                 \
  auto fn(R& r)->decltype((r.member)) { \
    return r.member;                    \
  }

/* Version 2 wraps a device name in a structure of its own. */
inline char* const& ndmp_device_name(char* const& device) { return device; }
inline char*& ndmp_device_name(char*& device) { return device; }
template <typename D>
auto ndmp_device_name(D& device) -> decltype((device.name)) {
  return device.name;
}

/* A copy of n bytes; no block for none. -1, leaving no block and length 0,
 * when it cannot be allocated. */
inline int ndmp_translate_bytes(const char* src, u_int n, char** valp, u_int* lenp) {
  if (ndmp_translate_array(n, valp, lenp) < 0) return -1;
  if (n > 0) memcpy(*valp, src, n);
  return 0;
}

/* Defines ndmp_Vto9_<body> and ndmp_9toV_<body> as translate_<body>, whose
 * overloads for the two types do the work. */
#define NDMP_DEFINE_XLATE_PAIR(V, body, vx_type, v9_type)      \
  int ndmp_##V##to9_##body(const vx_type* src, v9_type* dst) { \
    return translate_##body(src, dst);                         \
  }                                                            \
  int ndmp_9to##V##_##body(const v9_type* src, vx_type* dst) { return translate_##body(src, dst); }

#endif
