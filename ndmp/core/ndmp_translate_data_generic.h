/*
 * Translation of the data service, notification and log bodies that
 * several versions lay out alike. Dir is the direction (ndmp_xlate_to_9 or
 * ndmp_xlate_from_9), P the wire version's parts (ndmp_translate_parts.h).
 * Results as in ndmp_translate.h.
 */
#ifndef NDMP_TRANSLATE_DATA_GENERIC_H
#define NDMP_TRANSLATE_DATA_GENERIC_H

#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_enum_conversion.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "ndmp/core/ndmp_translate_generic.h"

struct ndmp_xlate_to_9 {
  static constexpr bool to_wire = false;
  template <typename E>
  static int member(const enum_conversion* table, int value, E* dst) {
    return convert_enum_member_to_9(table, value, dst);
  }
  static int value(const enum_conversion* table, int value) {
    return convert_enum_to_9(table, value);
  }
};

struct ndmp_xlate_from_9 {
  static constexpr bool to_wire = true;
  template <typename E>
  static int member(const enum_conversion* table, int value, E* dst) {
    return convert_enum_member_from_9(table, value, dst);
  }
  static int value(const enum_conversion* table, int value) {
    return convert_enum_from_9(table, value);
  }
};

/* Absent numbers, in the direction the types tell. */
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

/* DATA_GET_STATE reply; the address of the data connection is a member of
 * another name in some versions. An address that the destination cannot
 * express goes typed -1 and the state still translates; only a version 4
 * address list that cannot be allocated fails it. */
template <typename Dir, typename P, typename S, typename SA, typename D, typename DA>
int ndmp_translate_data_get_state_reply(const S* src, const SA& src_addr, D* dst, DA* dst_addr) {
  P::error(&src->error, &dst->error);
  int passed = Dir::member(P::data_operation, src->operation, &dst->operation);
  passed += Dir::member(P::data_state, src->state, &dst->state);
  passed += Dir::member(P::data_halt_reason, src->halt_reason, &dst->halt_reason);
  dst->bytes_processed = src->bytes_processed;
  ndmp_translate_valid(&src->est_bytes_remain, &dst->est_bytes_remain);
  ndmp_translate_valid(&src->est_time_remain, &dst->est_time_remain);
  dst->read_offset = src->read_offset;
  dst->read_length = src->read_length;
  int rc = P::addr(&src_addr, dst_addr);
  if constexpr (Dir::to_wire) {
    if (rc < 0 && src_addr.addr_type == NDMP9_ADDR_TCP) return -1;
  }
  return passed;
}

/* The backup type and environment of a start request, either direction. */
template <typename S, typename D>
int ndmp_translate_data_start_backup(const S* src, const char* src_bu_type, D* dst,
                                     char** dst_bu_type) {
  if (convert_strdup(src_bu_type, dst_bu_type) < 0) return -1;
  return ndmp_translate_pval_vec_dup(src->env.env_val, src->env.env_len, &dst->env.env_val,
                                     &dst->env.env_len);
}

/* The same and the name list of a recover. Any part that cannot be built
 * fails the whole request: a recover must not start on part of its list. */
template <typename P, typename S, typename D>
int ndmp_translate_data_start_recover(const S* src, const char* src_bu_type, D* dst,
                                      char** dst_bu_type) {
  if (ndmp_translate_data_start_backup(src, src_bu_type, dst, dst_bu_type) < 0) return -1;
  int rc = P::name_vec_dup(src->nlist.nlist_val, src->nlist.nlist_len, &dst->nlist.nlist_val,
                           &dst->nlist.nlist_len);
  return rc < 0 ? -1 : 0;
}

template <typename P, typename S, typename D>
int ndmp_translate_data_get_env_reply(const S* src, D* dst) {
  P::error(&src->error, &dst->error);
  return ndmp_translate_pval_vec_dup(src->env.env_val, src->env.env_len, &dst->env.env_val,
                                     &dst->env.env_len);
}

/* A type without a row passes unchanged; the result is 0 all the same. */
template <typename Dir, typename P, typename S, typename D>
int ndmp_translate_data_listen_request(const S* src, D* dst) {
  Dir::member(P::addr_type, src->addr_type, &dst->addr_type);
  return 0;
}

template <typename P, typename S, typename SA, typename D, typename DA>
int ndmp_translate_data_listen_reply(const S* src, const SA& src_addr, D* dst, DA* dst_addr) {
  P::error(&src->error, &dst->error);
  return P::addr(&src_addr, dst_addr);
}

/* The reason of a halted or connected notification; a reason without a row
 * passes unchanged with the result 1. */
template <typename Dir, typename S, typename D>
int ndmp_translate_notify_reason(const enum_conversion* reasons, const S* src, D* dst) {
  return Dir::member(reasons, src->reason, &dst->reason);
}

/* Versions 2 and 3 also want a text for a halt, which version 9 has not. */
template <typename S, typename D>
int ndmp_translate_notify_halted_with_text(const enum_conversion* reasons, const S* src, D* dst,
                                           const char* text) {
  int rc = ndmp_translate_notify_reason<ndmp_xlate_from_9>(reasons, src, dst);
  if (convert_strdup(text, &dst->text_reason) < 0) return -1;
  return rc;
}

template <typename Dir, typename P, typename S, typename D>
int ndmp_translate_notify_connected(const S* src, D* dst) {
  int rc = ndmp_translate_notify_reason<Dir>(P::connect_reason, src, dst);
  dst->protocol_version = src->protocol_version;
  if (convert_strdup(src->text_reason, &dst->text_reason) < 0) return -1;
  return rc;
}

template <typename Dir, typename P, typename S, typename D>
int ndmp_translate_notify_mover_paused(const S* src, D* dst) {
  dst->seek_position = src->seek_position;
  return ndmp_translate_notify_reason<Dir>(P::mover_pause_reason, src, dst);
}

template <typename S, typename D>
int ndmp_translate_notify_data_read(const S* src, D* dst) {
  dst->offset = src->offset;
  dst->length = src->length;
  return 0;
}

/* A recovered file: its name and its status, which versions 2 and 3 give
 * as an error code. */
template <typename Dir, typename E>
int ndmp_translate_log_file(const enum_conversion* statuses, const char* name, int status,
                            char** dst_name, E* dst_status) {
  int rc = Dir::member(statuses, status, dst_status);
  if (convert_strdup(name, dst_name) < 0) return -1;
  return rc;
}

/* What every version's LOG_MESSAGE has: a type without a row becomes -1 in
 * version 9 and NORMAL on a wire. */
template <typename Dir, typename P, typename S, typename D>
int ndmp_translate_log_message(const S* src, D* dst) {
  dst->log_type = static_cast<decltype(dst->log_type)>(Dir::value(P::log_type, src->log_type));
  dst->message_id = src->message_id;
  return convert_strdup(src->entry, &dst->entry);
}

#endif
