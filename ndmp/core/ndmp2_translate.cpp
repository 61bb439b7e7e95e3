/*
 * Converts version 2 protocol structures to and from their version 9 forms, one pair of functions
 * for each type, mostly by passing fields to shared generic translators. Enum values go through
 * the ndmp_29 tables, and the vector and duplicating variants apply the per-element function to n
 * entries. Most functions return the status of the helper or converter they call; the error pair
 * always returns 0.
 */
#include "ndmp/core/ndmp2_translate.h"

#include "ndmp/core/ndmp_enum_conversion.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "ndmp/core/ndmp_translate_generic.h"

int ndmp_2to9_error(const ndmp2_error* src, ndmp9_error* dst) {
  *dst = static_cast<ndmp9_error>(convert_enum_to_9(ndmp_29_error, *src));
  return 0;
}

int ndmp_9to2_error(const ndmp9_error* src, ndmp2_error* dst) {
  *dst = static_cast<ndmp2_error>(convert_enum_from_9(ndmp_29_error, *src));
  return 0;
}

// One overloaded generic serves both directions, chosen by the argument types.
int ndmp_2to9_pval(const ndmp2_pval* src, ndmp9_pval* dst) { return ndmp_translate_pval(src, dst); }

int ndmp_9to2_pval(const ndmp9_pval* src, ndmp2_pval* dst) { return ndmp_translate_pval(src, dst); }

// Each element goes through the single-value function above.
int ndmp_2to9_pval_vec(const ndmp2_pval* src, ndmp9_pval* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_2to9_pval);
}

int ndmp_9to2_pval_vec(const ndmp9_pval* src, ndmp2_pval* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_9to2_pval);
}

// The result goes back through valp and lenp.
int ndmp_2to9_pval_vec_dup(const ndmp2_pval* src, u_int n, ndmp9_pval** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_2to9_pval);
}

int ndmp_9to2_pval_vec_dup(const ndmp9_pval* src, u_int n, ndmp2_pval** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_9to2_pval);
}

int ndmp_2to9_mover_addr(const ndmp2_mover_addr* src, ndmp9_addr* dst) {
  // The address type and the TCP union member are handed over separately, so the generic
  // translator can fill the destination's type and TCP address.
  return ndmp_translate_addr(src->addr_type, src->ndmp2_mover_addr_u.addr, dst,
                             &dst->ndmp9_addr_u.tcp_addr);
}

int ndmp_9to2_mover_addr(const ndmp9_addr* src, ndmp2_mover_addr* dst) {
  return ndmp_translate_addr(src->addr_type, src->ndmp9_addr_u.tcp_addr, dst,
                             &dst->ndmp2_mover_addr_u.addr);
}

int ndmp_2to9_auth_data(const ndmp2_auth_data* src, ndmp9_auth_data* dst) {
  // The auth type and its union are passed separately, so one generic serves both directions.
  return ndmp_translate_auth_data(src->auth_type, src->ndmp2_auth_data_u, &dst->auth_type,
                                  &dst->ndmp9_auth_data_u);
}

int ndmp_9to2_auth_data(const ndmp9_auth_data* src, ndmp2_auth_data* dst) {
  return ndmp_translate_auth_data(src->auth_type, src->ndmp9_auth_data_u, &dst->auth_type,
                                  &dst->ndmp2_auth_data_u);
}

int ndmp_2to9_auth_attr(const ndmp2_auth_attr* src, ndmp9_auth_attr* dst) {
  return ndmp_translate_auth_attr(src->auth_type, src->ndmp2_auth_attr_u, &dst->auth_type,
                                  &dst->ndmp9_auth_attr_u);
}

int ndmp_9to2_auth_attr(const ndmp9_auth_attr* src, ndmp2_auth_attr* dst) {
  return ndmp_translate_auth_attr(src->auth_type, src->ndmp9_auth_attr_u, &dst->auth_type,
                                  &dst->ndmp2_auth_attr_u);
}

// The ssid is not kept.
int ndmp_2to9_name(const ndmp2_name* src, ndmp9_name* dst) {
  // name becomes original_path and dest becomes destination_path; if the first copy fails, -1
  // returns before dest is copied.
  convert_valid_u_quad_to_9(&src->fh_info, &dst->fh_info);
  if (convert_strdup(src->name, &dst->original_path) < 0) return -1;
  return convert_strdup(src->dest, &dst->destination_path);
}

int ndmp_9to2_name(const ndmp9_name* src, ndmp2_name* dst) {
  // The 2-to-9 direction drops ssid, so this direction writes 0.
  dst->ssid = 0;
  dst->fh_info = convert_exactly_valid_u_quad_from_9(&src->fh_info);
  if (convert_strdup(src->original_path, &dst->name) < 0) return -1;
  return convert_strdup(src->destination_path, &dst->dest);
}

int ndmp_2to9_name_vec(const ndmp2_name* src, ndmp9_name* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_2to9_name);
}

int ndmp_9to2_name_vec(const ndmp9_name* src, ndmp2_name* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_9to2_name);
}

int ndmp_2to9_name_vec_dup(const ndmp2_name* src, u_int n, ndmp9_name** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_2to9_name);
}

int ndmp_9to2_name_vec_dup(const ndmp9_name* src, u_int n, ndmp2_name** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_9to2_name);
}

int ndmp_2to9_unix_file_stat(const ndmp2_unix_file_stat* src, ndmp9_file_stat* dst) {
  // Only the file-type conversion decides the result; every other field is converted even when it
  // fails.
  int rc = convert_enum_member_to_9(ndmp_29_file_type, src->ftype, &dst->ftype);
  convert_valid_u_long_to_9(&src->mtime, &dst->mtime);
  convert_valid_u_long_to_9(&src->atime, &dst->atime);
  convert_valid_u_long_to_9(&src->ctime, &dst->ctime);
  convert_valid_u_long_to_9(&src->uid, &dst->uid);
  convert_valid_u_long_to_9(&src->gid, &dst->gid);
  convert_valid_u_long_to_9(&src->mode, &dst->mode);
  convert_valid_u_quad_to_9(&src->size, &dst->size);
  convert_valid_u_quad_to_9(&src->fh_info, &dst->fh_info);
  return rc;
}

int ndmp_9to2_unix_file_stat(const ndmp9_file_stat* src, ndmp2_unix_file_stat* dst) {
  // As in the other direction, only the file-type status is returned.
  int rc = convert_enum_member_from_9(ndmp_29_file_type, src->ftype, &dst->ftype);
  convert_valid_u_long_from_9(&src->mtime, &dst->mtime);
  convert_valid_u_long_from_9(&src->atime, &dst->atime);
  convert_valid_u_long_from_9(&src->ctime, &dst->ctime);
  convert_valid_u_long_from_9(&src->uid, &dst->uid);
  convert_valid_u_long_from_9(&src->gid, &dst->gid);
  convert_valid_u_long_from_9(&src->mode, &dst->mode);
  convert_valid_u_quad_from_9(&src->size, &dst->size);
  convert_valid_u_quad_from_9(&src->fh_info, &dst->fh_info);
  return rc;
}
