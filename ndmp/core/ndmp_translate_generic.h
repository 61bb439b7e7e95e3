/*
 * Translation of the parts that several versions lay out alike, in either
 * direction: environment entries, authentication data and attributes,
 * local and TCP addresses, the file statistics and device information of
 * versions 3 and 4. Each version's translators are these with its types.
 */
#ifndef NDMP_TRANSLATE_GENERIC_H
#define NDMP_TRANSLATE_GENERIC_H

#include <stdlib.h>
#include <string.h>

#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_enum_conversion.h"
#include "ndmp/core/ndmp_translate_convert.h"

template <typename S, typename D>
int ndmp_translate_pval(const S* src, D* dst) {
  if (convert_strdup(src->name, &dst->name) < 0) return -1;
  return convert_strdup(src->value, &dst->value);
}

template <typename S, typename D>
int ndmp_translate_pval_vec_dup(const S* src, u_int n, D** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp, ndmp_translate_pval<S, D>);
}

/* Authentication types have the same values in every version, so they are
 * copied, not converted. SU and DU are the unions of the source and the
 * destination. An unknown type is kept with empty data and the result 1. */
template <typename SU, typename DT, typename DU>
int ndmp_translate_auth_data(int auth_type, const SU& src, DT* dst_type, DU* dst) {
  *dst_type = static_cast<DT>(auth_type);
  memset(dst, 0, sizeof *dst);
  switch (auth_type) {
    case NDMP9_AUTH_NONE:
      return 0;
    case NDMP9_AUTH_TEXT:
      if (convert_strdup(src.auth_text.auth_id, &dst->auth_text.auth_id) < 0) return -1;
      if (convert_strdup(src.auth_text.auth_password, &dst->auth_text.auth_password) < 0) {
        free(dst->auth_text.auth_id);
        dst->auth_text.auth_id = nullptr;
        return -1;
      }
      return 0;
    case NDMP9_AUTH_MD5:
      if (convert_strdup(src.auth_md5.auth_id, &dst->auth_md5.auth_id) < 0) return -1;
      memcpy(dst->auth_md5.auth_digest, src.auth_md5.auth_digest, sizeof dst->auth_md5.auth_digest);
      return 0;
  }
  return 1;
}

template <typename SU, typename DT, typename DU>
int ndmp_translate_auth_attr(int auth_type, const SU& src, DT* dst_type, DU* dst) {
  *dst_type = static_cast<DT>(auth_type);
  memset(dst, 0, sizeof *dst);
  switch (auth_type) {
    case NDMP9_AUTH_NONE:
    case NDMP9_AUTH_TEXT:
      return 0;
    case NDMP9_AUTH_MD5:
      memcpy(dst->challenge, src.challenge, sizeof dst->challenge);
      return 0;
  }
  return 1;
}

/* Zeroes an address and types it. Address types have the same values in
 * every version; only LOCAL and TCP exist in all of them. Any other type
 * cannot be expressed: the address is typed -1 and the result is -1. */
template <typename D>
int ndmp_translate_addr_type(int addr_type, D* dst) {
  typedef decltype(dst->addr_type) Type;
  memset(dst, 0, sizeof *dst);
  if (addr_type != NDMP9_ADDR_LOCAL && addr_type != NDMP9_ADDR_TCP) {
    dst->addr_type = static_cast<Type>(-1);
    return -1;
  }
  dst->addr_type = static_cast<Type>(addr_type);
  return 0;
}

/* An address whose TCP form is one host and port (all but version 4's). */
template <typename STcp, typename D, typename DTcp>
int ndmp_translate_addr(int addr_type, const STcp& src_tcp, D* dst, DTcp* dst_tcp) {
  int rc = ndmp_translate_addr_type(addr_type, dst);
  if (rc == 0 && addr_type == NDMP9_ADDR_TCP) {
    dst_tcp->ip_addr = src_tcp.ip_addr;
    dst_tcp->port = src_tcp.port;
  }
  return rc;
}

/* Bits of the version 3 `invalid` and version 4 `unsupported` members of
 * file statistics. */
enum {
  NDMP_FILE_STAT_ATIME_ABSENT = 0x1,
  NDMP_FILE_STAT_CTIME_ABSENT = 0x2,
  NDMP_FILE_STAT_GROUP_ABSENT = 0x4
};

/* Version 3 and 4 statistics, with the node and file-history position of
 * the record that holds them; `absent` is the member with the bits above. */
template <typename S>
int ndmp_translate_file_stat_to_9(const S* src, u_long S::*absent, const enum_conversion* ftypes,
                                  ndmp9_u_quad node, ndmp9_u_quad fh_info, ndmp9_file_stat* dst) {
  int rc = convert_enum_member_to_9(ftypes, src->ftype, &dst->ftype);
  convert_valid_u_long_to_9(&src->mtime, &dst->mtime);
  convert_valid_u_long_to_9(&src->atime, &dst->atime);
  convert_valid_u_long_to_9(&src->ctime, &dst->ctime);
  convert_valid_u_long_to_9(&src->owner, &dst->uid);
  convert_valid_u_long_to_9(&src->group, &dst->gid);
  convert_valid_u_long_to_9(&src->fattr, &dst->mode);
  convert_valid_u_quad_to_9(&src->size, &dst->size);
  convert_valid_u_long_to_9(&src->links, &dst->links);
  convert_valid_u_quad_to_9(&node, &dst->node);
  convert_valid_u_quad_to_9(&fh_info, &dst->fh_info);
  u_long bits = src->*absent;
  if (bits & NDMP_FILE_STAT_ATIME_ABSENT) convert_invalid_u_long_9(&dst->atime);
  if (bits & NDMP_FILE_STAT_CTIME_ABSENT) convert_invalid_u_long_9(&dst->ctime);
  if (bits & NDMP_FILE_STAT_GROUP_ABSENT) convert_invalid_u_long_9(&dst->gid);
  return rc;
}

/* The node and file-history position are the enclosing record's to write. */
template <typename D>
int ndmp_translate_file_stat_from_9(const ndmp9_file_stat* src, const enum_conversion* ftypes,
                                    D* dst, u_long D::*absent) {
  dst->fs_type = static_cast<decltype(dst->fs_type)>(0);  // UNIX
  int rc = convert_enum_member_from_9(ftypes, src->ftype, &dst->ftype);
  convert_valid_u_long_from_9(&src->mtime, &dst->mtime);
  convert_valid_u_long_from_9(&src->atime, &dst->atime);
  convert_valid_u_long_from_9(&src->ctime, &dst->ctime);
  convert_valid_u_long_from_9(&src->uid, &dst->owner);
  convert_valid_u_long_from_9(&src->gid, &dst->group);
  convert_valid_u_long_from_9(&src->mode, &dst->fattr);
  convert_valid_u_quad_from_9(&src->size, &dst->size);
  convert_valid_u_long_from_9(&src->links, &dst->links);
  u_long bits = 0;
  if (src->atime.valid == NDMP9_VALIDITY_INVALID) bits |= NDMP_FILE_STAT_ATIME_ABSENT;
  if (src->ctime.valid == NDMP9_VALIDITY_INVALID) bits |= NDMP_FILE_STAT_CTIME_ABSENT;
  if (src->gid.valid == NDMP9_VALIDITY_INVALID) bits |= NDMP_FILE_STAT_GROUP_ABSENT;
  dst->*absent = bits;
  return rc;
}

/* Version 3 and 4 device information, either direction; set_attr(s, d)
 * carries the attribute of one capability. */
template <typename S, typename D, typename SetAttr>
int ndmp_translate_device_info_vec(const S* src, u_int n, D** valp, u_int* lenp, SetAttr set_attr) {
  auto capability = [&set_attr](const auto* s, auto* d) {
    if (convert_strdup(s->device, &d->device) < 0) return -1;
    set_attr(s, d);
    return ndmp_translate_pval_vec_dup(s->capability.capability_val, s->capability.capability_len,
                                       &d->capability.capability_val,
                                       &d->capability.capability_len);
  };
  auto device = [&capability](const S* s, D* d) {
    if (convert_strdup(s->model, &d->model) < 0) return -1;
    return ndmp_translate_vec_dup(s->caplist.caplist_val, s->caplist.caplist_len,
                                  &d->caplist.caplist_val, &d->caplist.caplist_len, capability);
  };
  return ndmp_translate_vec_dup(src, n, valp, lenp, device);
}

/* The wire's capability attribute is version 9's v3attr or v4attr
 * (`attr`); the other stays invalid. */
typedef ndmp9_valid_u_long ndmp9_device_capability::*ndmp9_device_attr;

template <typename S>
int ndmp_translate_device_info_vec_to_9(const S* src, u_int n, ndmp9_device_info** valp,
                                        u_int* lenp, ndmp9_device_attr attr) {
  return ndmp_translate_device_info_vec(src, n, valp, lenp,
                                        [attr](const auto* s, ndmp9_device_capability* d) {
                                          (d->*attr).valid = NDMP9_VALIDITY_VALID;
                                          (d->*attr).value = s->attr;
                                        });
}

/* The attribute goes back when version 9 holds it, else as 0. */
template <typename D>
int ndmp_translate_device_info_vec_from_9(const ndmp9_device_info* src, u_int n, D** valp,
                                          u_int* lenp, ndmp9_device_attr attr) {
  return ndmp_translate_device_info_vec(src, n, valp, lenp,
                                        [attr](const ndmp9_device_capability* s, auto* d) {
                                          const ndmp9_valid_u_long& a = s->*attr;
                                          d->attr = a.valid != NDMP9_VALIDITY_INVALID ? a.value : 0;
                                        });
}

#endif
