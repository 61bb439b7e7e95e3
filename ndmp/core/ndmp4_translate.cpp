/*
 * Translates the version 4 building blocks used inside messages (error codes, name-value pairs,
 * addresses, authentication, recover names, file stats and device lists) to and from their version
 * 9 forms. Error codes are looked up in ndmp_49_error in both directions. Most other pairs are
 * handed to shared generic helpers, along with the version 4 table or member pointer those helpers
 * need. Single-entry translators such as ndmp_4to9_pval are passed into the vector helpers, so
 * lists reuse the per-entry code. Address and name translators handle the shape differences
 * directly: version 4 has a list of TCP addresses and a name split from its directory, while
 * version 9 has one address and one destination path.
 */
#include "ndmp/core/ndmp4_translate.h"

#include "ndmp/core/ndmp_enum_conversion.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "ndmp/core/ndmp_translate_generic.h"

int ndmp_4to9_error(const ndmp4_error* src, ndmp9_error* dst) {
  *dst = static_cast<ndmp9_error>(convert_enum_to_9(ndmp_49_error, *src));
  return 0;
}

// Searches the version 9 column instead, and the first matching row wins. A version 9 code with no
// row falls back to the table's first row, NDMP4_UNDEFINED_ERR. The result is 0 whatever the
// input.
int ndmp_9to4_error(const ndmp9_error* src, ndmp4_error* dst) {
  *dst = static_cast<ndmp4_error>(convert_enum_from_9(ndmp_49_error, *src));
  return 0;
}

// Both directions call ndmp_translate_pval, which is chosen by the pointer types passed in.
int ndmp_4to9_pval(const ndmp4_pval* src, ndmp9_pval* dst) { return ndmp_translate_pval(src, dst); }

int ndmp_9to4_pval(const ndmp9_pval* src, ndmp4_pval* dst) { return ndmp_translate_pval(src, dst); }

// The caller provides dst with room for n entries. The single-entry translator is handed to the
// vector helper so each entry is converted the same way.
int ndmp_4to9_pval_vec(const ndmp4_pval* src, ndmp9_pval* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_4to9_pval);
}

int ndmp_9to4_pval_vec(const ndmp9_pval* src, ndmp4_pval* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_9to4_pval);
}

// Unlike the _vec form, the caller does not supply the destination array: it comes back through
// valp, with its length in lenp.
int ndmp_4to9_pval_vec_dup(const ndmp4_pval* src, u_int n, ndmp9_pval** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_4to9_pval);
}

int ndmp_9to4_pval_vec_dup(const ndmp9_pval* src, u_int n, ndmp4_pval** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_9to4_pval);
}

// Only the first TCP address of a list is kept, without its environment.
int ndmp_4to9_addr(const ndmp4_addr* src, ndmp9_addr* dst) {
  // The type is translated first, so dst is typed even when there is no TCP body to copy.
  int rc = ndmp_translate_addr_type(src->addr_type, dst);
  // A failed type translation, or a non-TCP type such as LOCAL, returns rc here. Only TCP has a
  // body.
  if (rc < 0 || src->addr_type != NDMP4_ADDR_TCP) return rc;
  const auto& list = src->ndmp4_addr_u.tcp_addr;
  // An empty list or a null array gives -1, even though dst has already been typed as TCP.
  if (list.tcp_addr_len == 0 || list.tcp_addr_val == nullptr) return -1;
  // Entries after index 0 are ignored. For example, a list of three addresses keeps only the first
  // entry's ip_addr and port.
  dst->ndmp9_addr_u.tcp_addr.ip_addr = list.tcp_addr_val[0].ip_addr;
  dst->ndmp9_addr_u.tcp_addr.port = list.tcp_addr_val[0].port;
  return 0;
}

// A TCP address goes as a list of one, with an empty environment.
int ndmp_9to4_addr(const ndmp9_addr* src, ndmp4_addr* dst) {
  // As in the other direction, the type is written before the TCP body is considered.
  int rc = ndmp_translate_addr_type(src->addr_type, dst);
  if (rc < 0 || src->addr_type != NDMP9_ADDR_TCP) return rc;
  auto& list = dst->ndmp4_addr_u.tcp_addr;
  // ndmp_translate_array sizes the list to one entry through tcp_addr_val and tcp_addr_len. On a
  // negative result, index 0 is never written.
  if (ndmp_translate_array(1, &list.tcp_addr_val, &list.tcp_addr_len) < 0) return -1;
  list.tcp_addr_val[0].ip_addr = src->ndmp9_addr_u.tcp_addr.ip_addr;
  list.tcp_addr_val[0].port = src->ndmp9_addr_u.tcp_addr.port;
  return 0;
}

int ndmp_4to9_auth_data(const ndmp4_auth_data* src, ndmp9_auth_data* dst) {
  // The type and the union are passed separately, so one helper serves both directions despite the
  // differently named union members.
  return ndmp_translate_auth_data(src->auth_type, src->ndmp4_auth_data_u, &dst->auth_type,
                                  &dst->ndmp9_auth_data_u);
}

int ndmp_9to4_auth_data(const ndmp9_auth_data* src, ndmp4_auth_data* dst) {
  return ndmp_translate_auth_data(src->auth_type, src->ndmp9_auth_data_u, &dst->auth_type,
                                  &dst->ndmp4_auth_data_u);
}

int ndmp_4to9_auth_attr(const ndmp4_auth_attr* src, ndmp9_auth_attr* dst) {
  // The same split of type and union as for auth data, so one helper serves both directions.
  return ndmp_translate_auth_attr(src->auth_type, src->ndmp4_auth_attr_u, &dst->auth_type,
                                  &dst->ndmp9_auth_attr_u);
}

int ndmp_9to4_auth_attr(const ndmp9_auth_attr* src, ndmp4_auth_attr* dst) {
  return ndmp_translate_auth_attr(src->auth_type, src->ndmp9_auth_attr_u, &dst->auth_type,
                                  &dst->ndmp4_auth_attr_u);
}

// A name renames the recovered file in its destination directory. The
// other name and the node are not kept.
int ndmp_4to9_name(const ndmp4_name* src, ndmp9_name* dst) {
  // fh_info becomes a version 9 validity and value pair through convert_valid_u_quad_to_9.
  convert_valid_u_quad_to_9(&src->fh_info, &dst->fh_info);
  // original_path is copied first, and a failure returns -1 before destination_path is touched.
  if (convert_strdup(src->original_path, &dst->original_path) < 0) return -1;
  // If name is null or empty, destination_path is kept alone. Otherwise the two are joined: for
  // example, "/restore" with "a.txt" gives "/restore/a.txt".
  if (src->name == nullptr || src->name[0] == '\0')
    return convert_strdup(src->destination_path, &dst->destination_path);
  return convert_strcat3(src->destination_path, "/", src->name, &dst->destination_path);
}

int ndmp_9to4_name(const ndmp9_name* src, ndmp4_name* dst) {
  // The version 9 name carries no node, so node gets every bit set.
  dst->node = ~ndmp4_u_quad(0);
  // convert_exactly_valid_u_quad_from_9 reduces the version 9 validity and value pair to a bare
  // version 4 number.
  dst->fh_info = convert_exactly_valid_u_quad_from_9(&src->fh_info);
  if (convert_strdup(src->original_path, &dst->original_path) < 0) return -1;
  if (convert_strdup(src->destination_path, &dst->destination_path) < 0) return -1;
  // name and other_name are set to empty strings so the full path stays in destination_path.
  // Translated back through ndmp_4to9_name, the empty name takes the plain copy branch, and the
  // path survives unchanged.
  if (convert_strdup("", &dst->name) < 0) return -1;
  return convert_strdup("", &dst->other_name);
}

// Applies ndmp_4to9_name to each of n entries of a caller-supplied array.
int ndmp_4to9_name_vec(const ndmp4_name* src, ndmp9_name* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_4to9_name);
}

int ndmp_9to4_name_vec(const ndmp9_name* src, ndmp4_name* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_9to4_name);
}

// As the _vec form, but the destination array and its length come back through valp and lenp.
int ndmp_4to9_name_vec_dup(const ndmp4_name* src, u_int n, ndmp9_name** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_4to9_name);
}

int ndmp_9to4_name_vec_dup(const ndmp9_name* src, u_int n, ndmp4_name** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_9to4_name);
}

int ndmp_4to9_file_stat(const ndmp4_file_stat* src, ndmp9_file_stat* dst, ndmp4_u_quad node,
                        ndmp4_u_quad fh_info) {
  // The member pointer to unsupported and the ndmp_49_file_type table let the generic to-9 helper
  // work on the version 4 layout. The node and fh_info from the enclosing record are passed
  // alongside.
  return ndmp_translate_file_stat_to_9(src, &ndmp4_file_stat::unsupported, ndmp_49_file_type, node,
                                       fh_info, dst);
}

int ndmp_9to4_file_stat(const ndmp9_file_stat* src, ndmp4_file_stat* dst) {
  // The reverse direction takes only the two stats, with the same table and member pointer as
  // going to version 9.
  return ndmp_translate_file_stat_from_9(src, ndmp_49_file_type, dst,
                                         &ndmp4_file_stat::unsupported);
}

int ndmp_4to9_device_info_vec_dup(const ndmp4_device_info* src, u_int n, ndmp9_device_info** valp,
                                  u_int* lenp) {
  // The member pointer v4attr names the version 9 capability field the helper uses for this
  // version.
  return ndmp_translate_device_info_vec_to_9(src, n, valp, lenp, &ndmp9_device_capability::v4attr);
}

int ndmp_9to4_device_info_vec_dup(const ndmp9_device_info* src, u_int n, ndmp4_device_info** valp,
                                  u_int* lenp) {
  // The same member pointer as the to-9 direction, so both ways read and write the same version 9
  // field.
  return ndmp_translate_device_info_vec_from_9(src, n, valp, lenp,
                                               &ndmp9_device_capability::v4attr);
}
