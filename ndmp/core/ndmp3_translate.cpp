/*
 * Converts the small bodies that version 3 messages are built from to and from their version 9
 * forms. Most pairs are thin wrappers: they hand a version-specific union arm, member pointer or
 * ndmp_39 table to one shared helper, so both directions run the same body. Vector forms pass a
 * single-entry translator to ndmp_translate_vec, which fills a caller's array, or to
 * ndmp_translate_vec_dup, which hands an array back. Only the name pair holds its own logic,
 * mapping version 3's destination directory plus new name onto one version 9 destination path and
 * back, and returning -1 when a string copy fails.
 */
#include "ndmp/core/ndmp3_translate.h"

#include "ndmp/core/ndmp_enum_conversion.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "ndmp/core/ndmp_translate_generic.h"

int ndmp_3to9_error(const ndmp3_error* src, ndmp9_error* dst) {
  *dst = static_cast<ndmp9_error>(convert_enum_to_9(ndmp_39_error, *src));
  return 0;
}

int ndmp_9to3_error(const ndmp9_error* src, ndmp3_error* dst) {
  *dst = static_cast<ndmp3_error>(convert_enum_from_9(ndmp_39_error, *src));
  return 0;
}

// One ndmp_translate_pval serves both directions, picked by the argument types.
int ndmp_3to9_pval(const ndmp3_pval* src, ndmp9_pval* dst) { return ndmp_translate_pval(src, dst); }

int ndmp_9to3_pval(const ndmp9_pval* src, ndmp3_pval* dst) { return ndmp_translate_pval(src, dst); }

int ndmp_3to9_pval_vec(const ndmp3_pval* src, ndmp9_pval* dst, u_int n) {
  // Translates n entries into a caller-supplied array that must hold at least n, applying
  // ndmp_3to9_pval to each pair.
  return ndmp_translate_vec(src, dst, n, ndmp_3to9_pval);
}

int ndmp_9to3_pval_vec(const ndmp9_pval* src, ndmp3_pval* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_9to3_pval);
}

int ndmp_3to9_pval_vec_dup(const ndmp3_pval* src, u_int n, ndmp9_pval** valp, u_int* lenp) {
  // Unlike the _vec form, the caller supplies no destination array; the helper receives valp and
  // lenp to hand one back with its count.
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_3to9_pval);
}

int ndmp_9to3_pval_vec_dup(const ndmp9_pval* src, u_int n, ndmp3_pval** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_9to3_pval);
}

int ndmp_3to9_addr(const ndmp3_addr* src, ndmp9_addr* dst) {
  // The helper gets the type, the source TCP arm, the whole destination and the destination TCP
  // arm, so one body serves both union layouts.
  return ndmp_translate_addr(src->addr_type, src->ndmp3_addr_u.tcp_addr, dst,
                             &dst->ndmp9_addr_u.tcp_addr);
}

int ndmp_9to3_addr(const ndmp9_addr* src, ndmp3_addr* dst) {
  return ndmp_translate_addr(src->addr_type, src->ndmp9_addr_u.tcp_addr, dst,
                             &dst->ndmp3_addr_u.tcp_addr);
}

int ndmp_3to9_auth_data(const ndmp3_auth_data* src, ndmp9_auth_data* dst) {
  // The type and union go in by value and their destinations by address, so one helper writes both
  // the type and the union.
  return ndmp_translate_auth_data(src->auth_type, src->ndmp3_auth_data_u, &dst->auth_type,
                                  &dst->ndmp9_auth_data_u);
}

int ndmp_9to3_auth_data(const ndmp9_auth_data* src, ndmp3_auth_data* dst) {
  return ndmp_translate_auth_data(src->auth_type, src->ndmp9_auth_data_u, &dst->auth_type,
                                  &dst->ndmp3_auth_data_u);
}

int ndmp_3to9_auth_attr(const ndmp3_auth_attr* src, ndmp9_auth_attr* dst) {
  return ndmp_translate_auth_attr(src->auth_type, src->ndmp3_auth_attr_u, &dst->auth_type,
                                  &dst->ndmp9_auth_attr_u);
}

int ndmp_9to3_auth_attr(const ndmp9_auth_attr* src, ndmp3_auth_attr* dst) {
  return ndmp_translate_auth_attr(src->auth_type, src->ndmp9_auth_attr_u, &dst->auth_type,
                                  &dst->ndmp3_auth_attr_u);
}

namespace {

// A null pointer counts as empty, so join_path and the new_name test need no separate null check.
bool is_empty(const char* s) { return s == nullptr || *s == '\0'; }

// a, then "/" unless a is empty, then b.
int join_path(const char* a, const char* b, char** dstp) {
  // Passes on convert_strcat3's result; callers treat a negative value as failure.
  return convert_strcat3(a, is_empty(a) ? "" : "/", b, dstp);
}

}  // namespace

// A new name renames the recovered file: it ends both paths. The other name
// and the node are not kept.
int ndmp_3to9_name(const ndmp3_name* src, ndmp9_name* dst) {
  // fh_info is converted before any string work, so it is set even if a later copy fails.
  convert_valid_u_quad_to_9(&src->fh_info, &dst->fh_info);
  // E.g. original "a/b", new name "c", directory "/r": original_path becomes "a/b/c" and
  // destination_path "/r/c".
  if (!is_empty(src->new_name)) {
    // On failure this returns before destination_path is built; anything already stored stays
    // owned by dst.
    if (join_path(src->original_path, src->new_name, &dst->original_path) < 0) return -1;
    return join_path(src->destination_dir, src->new_name, &dst->destination_path);
  }
  // Without a new name, original "a/b" and directory "/r" give "/r/a/b"; an empty directory gives
  // just "a/b".
  if (convert_strdup(src->original_path, &dst->original_path) < 0) return -1;
  return join_path(src->destination_dir, src->original_path, &dst->destination_path);
}

// A destination that ends with the original path, at a component boundary,
// is a destination directory; any other destination is a new name.
int ndmp_9to3_name(const ndmp9_name* src, ndmp3_name* dst) {
  // All bits set; no field of src feeds node.
  dst->node = ~ndmp3_u_quad(0);
  dst->fh_info = convert_exactly_valid_u_quad_from_9(&src->fh_info);
  // Null paths read as empty for the comparisons below, but the copy on the next line still gets
  // the raw pointer.
  const char* orig = src->original_path != nullptr ? src->original_path : "";
  const char* dest = src->destination_path != nullptr ? src->destination_path : "";
  if (convert_strdup(src->original_path, &dst->original_path) < 0) return -1;
  // other_name is written as empty on every path that gets this far.
  if (convert_strdup("", &dst->other_name) < 0) return -1;

  // An original path of "." makes the whole destination the directory: "." with "/r" gives
  // destination_dir "/r" and an empty new_name.
  if (strcmp(orig, ".") == 0) {
    if (convert_strdup(dest, &dst->destination_dir) < 0) return -1;
    return convert_strdup("", &dst->new_name);
  }
  size_t orig_len = strlen(orig), dest_len = strlen(dest);
  // Wraps when dest is shorter, but the length test below runs first and stops the comparison; it
  // also guarantees lead is at least 1 for dest[lead - 1].
  size_t lead = dest_len - orig_len;
  // E.g. "/a/b" in "/restore/a/b": lead 8, the tail matches and orig starts with '/', so
  // destination_dir is "/restore". For "a/b" in "/r/a/b", dest[2] is '/', giving "/r/" with its
  // slash kept.
  if (dest_len > orig_len && strcmp(dest + lead, orig) == 0 &&
      (orig[0] == '/' || dest[lead - 1] == '/')) {
    if (convert_strndup(dest, lead, &dst->destination_dir) < 0) return -1;
    return convert_strdup("", &dst->new_name);
  }
  // E.g. "a/b" in "/r/xa/b": the tail matches but the character before it is 'x', so all of
  // "/r/xa/b" becomes new_name.
  if (convert_strdup("", &dst->destination_dir) < 0) return -1;
  return convert_strdup(dest, &dst->new_name);
}

int ndmp_3to9_name_vec(const ndmp3_name* src, ndmp9_name* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_3to9_name);
}

int ndmp_9to3_name_vec(const ndmp9_name* src, ndmp3_name* dst, u_int n) {
  return ndmp_translate_vec(src, dst, n, ndmp_9to3_name);
}

int ndmp_3to9_name_vec_dup(const ndmp3_name* src, u_int n, ndmp9_name** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_3to9_name);
}

int ndmp_9to3_name_vec_dup(const ndmp9_name* src, u_int n, ndmp3_name** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_9to3_name);
}

int ndmp_3to9_file_stat(const ndmp3_file_stat* src, ndmp9_file_stat* dst, ndmp3_u_quad node,
                        ndmp3_u_quad fh_info) {
  // Passing the member pointer to the version 3 invalid field lets the generic helper reach that
  // field without knowing the struct.
  return ndmp_translate_file_stat_to_9(src, &ndmp3_file_stat::invalid, ndmp_39_file_type, node,
                                       fh_info, dst);
}

int ndmp_9to3_file_stat(const ndmp9_file_stat* src, ndmp3_file_stat* dst) {
  return ndmp_translate_file_stat_from_9(src, ndmp_39_file_type, dst, &ndmp3_file_stat::invalid);
}

int ndmp_3to9_device_info_vec_dup(const ndmp3_device_info* src, u_int n, ndmp9_device_info** valp,
                                  u_int* lenp) {
  // The v3attr member of each version 9 capability is the field mapped to and from the version 3
  // attributes.
  return ndmp_translate_device_info_vec_to_9(src, n, valp, lenp, &ndmp9_device_capability::v3attr);
}

int ndmp_9to3_device_info_vec_dup(const ndmp9_device_info* src, u_int n, ndmp3_device_info** valp,
                                  u_int* lenp) {
  return ndmp_translate_device_info_vec_from_9(src, n, valp, lenp,
                                               &ndmp9_device_capability::v3attr);
}
