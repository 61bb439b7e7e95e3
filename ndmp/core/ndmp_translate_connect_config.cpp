// Connection, configuration and SCSI bodies of versions 2, 3 and 4 to
// version 9 and back. Every configuration reply becomes the one version 9
// configuration body, of which it fills only its own members.
#include <cstdlib>
#include <type_traits>

#include "ndmp/core/ndmp_translate_by_type.h"

namespace {

// Bits of ndmp9_config_info: 1 << value for the authentication types
// (NONE, TEXT, MD5) and the address types (LOCAL, TCP) it holds.
const int auth_types_known = NDMP9_AUTH_MD5 + 1;
// Values that are negative or at or above these bounds have no bit and are counted as unknown by
// bits_from_list.
const int conn_types_known = NDMP9_ADDR_TCP + 1;

// Sets the bit of each value of a list; counts the values without one.
template <typename E>
int bits_from_list(const E* list, u_int n, int known, u_long* bits) {
  // Bits are ORed into *bits, not stored, so callers that want only this list clear it first.
  // Example: values 2, 0, 2 and 7 with known 3 set bits 0 and 2 (0x5), the repeated 2 only once,
  // and return 1 for the 7.
  int unknown = 0;
  for (u_int i = 0; i < n; i++) {
    // Converting to int first lets a negative enum value fail v >= 0 instead of reaching a shift
    // by a negative amount.
    int v = list[i];
    if (v >= 0 && v < known)
      *bits |= 1ul << v;
    else
      unknown++;
  }
  return unknown;
}

// The values whose bits are set, smallest first.
template <typename E>
int list_from_bits(u_long bits, int known, E** valp, u_int* lenp) {
  // Counting first sizes the array exactly. With no bits set, n is 0, so the array stays null with
  // length 0 and the result is 0. Example: 0x5 gives the list {0, 2}, so a wire list with repeats
  // or another order comes back once each, in ascending order.
  u_int n = 0;
  for (int v = 0; v < known; v++)
    if (bits & (1ul << v)) n++;
  // On a failed allocation the array is null with length 0, so the destination never holds a count
  // without its elements.
  if (ndmp_translate_array(n, valp, lenp) < 0) return -1;
  u_int i = 0;
  for (int v = 0; v < known; v++)
    if (bits & (1ul << v)) (*valp)[i++] = static_cast<E>(v);
  return 0;
}

template <typename L>
int auth_types_to_9(const L& list, u_long* authtypes) {
  *authtypes = 0;
  // authtypes is cleared first, so only this list's types end up set; the result is how many
  // listed types had no bit.
  return bits_from_list(list.auth_type_val, list.auth_type_len, auth_types_known, authtypes);
}

template <typename L>
int auth_types_from_9(u_long authtypes, L* list) {
  return list_from_bits(authtypes, auth_types_known, &list->auth_type_val, &list->auth_type_len);
}

// Connection.

template <typename S, typename D>
int translate_connect_open_request(const S* src, D* dst) {
  dst->protocol_version = src->protocol_version;
  return 0;
}

template <typename S, typename D>
int translate_connect_client_auth_request(const S* src, D* dst) {
  return ndmp_translate_part(&src->auth_data, &dst->auth_data);
}

// Host information.

template <typename S, typename D>
int host_strings(const S& src, D& dst) {
  // The copy stops at the first string that fails; strings already copied stay in dst for the
  // destination's free walk to release.
  if (convert_strdup(src.hostname, &dst.hostname) < 0) return -1;
  if (convert_strdup(src.os_type, &dst.os_type) < 0) return -1;
  if (convert_strdup(src.os_vers, &dst.os_vers) < 0) return -1;
  return convert_strdup(src.hostid, &dst.hostid);
}

template <typename W>
int translate_config_get_host_info_reply(const W* src, ndmp9_config_get_host_info_reply* dst) {
  // The error's own result is not added, so only the authentication types can make the reply's
  // result positive.
  ndmp_translate_enum(src->error, &dst->error);
  return host_strings(*src, dst->config_info);
}

template <typename W>
int translate_config_get_host_info_reply(const ndmp9_config_get_host_info_reply* src, W* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  return host_strings(src->config_info, *dst);
}

// Version 2 tells its authentication types here; the count of unknown ones
// is the result.
int translate_config_get_host_info_reply(const ndmp2_config_get_host_info_reply* src,
                                         ndmp9_config_get_host_info_reply* dst) {
  // The explicit template argument restricts the call to the templates, so it reaches the generic
  // version above instead of recursing into this overload.
  if (translate_config_get_host_info_reply<ndmp2_config_get_host_info_reply>(src, dst) < 0)
    return -1;
  // The count of unknown types becomes the reply's result: a version 2 reply listing one type with
  // no bit returns 1.
  return auth_types_to_9(src->auth_type, &dst->config_info.authtypes);
}

int translate_config_get_host_info_reply(const ndmp9_config_get_host_info_reply* src,
                                         ndmp2_config_get_host_info_reply* dst) {
  if (translate_config_get_host_info_reply<ndmp2_config_get_host_info_reply>(src, dst) < 0)
    return -1;
  // The bits go back as a fresh list, smallest type first; no bits give a null list of length 0.
  return auth_types_from_9(src->config_info.authtypes, &dst->auth_type);
}

// Connection types; the bits add to what the destination holds.

template <typename W>
int translate_config_get_connection_type_reply(const W* src,
                                               ndmp9_config_get_connection_type_reply* dst) {
  // conntypes is not cleared, so bits already in the version 9 body stay and this list only adds
  // to them; the result counts the types with no bit.
  ndmp_translate_enum(src->error, &dst->error);
  return bits_from_list(src->addr_types.addr_types_val, src->addr_types.addr_types_len,
                        conn_types_known, &dst->config_info.conntypes);
}

template <typename W>
int translate_config_get_connection_type_reply(const ndmp9_config_get_connection_type_reply* src,
                                               W* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  return list_from_bits(src->config_info.conntypes, conn_types_known,
                        &dst->addr_types.addr_types_val, &dst->addr_types.addr_types_len);
}

// Version 2 keeps its connection types in methods of the mover type reply, and they fill the same
// conntypes bits as the later versions' addr_types.
int translate_config_get_mover_type_reply(const ndmp2_config_get_mover_type_reply* src,
                                          ndmp9_config_get_connection_type_reply* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  return bits_from_list(src->methods.methods_val, src->methods.methods_len, conn_types_known,
                        &dst->config_info.conntypes);
}

int translate_config_get_mover_type_reply(const ndmp9_config_get_connection_type_reply* src,
                                          ndmp2_config_get_mover_type_reply* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  return list_from_bits(src->config_info.conntypes, conn_types_known, &dst->methods.methods_val,
                        &dst->methods.methods_len);
}

// Authentication attributes.

template <typename S, typename D>
int translate_config_get_auth_attr_request(const S* src, D* dst) {
  // The type is the only member, so the enum's result is the request's result.
  return ndmp_translate_enum(src->auth_type, &dst->auth_type);
}

template <typename S, typename D>
int translate_config_get_auth_attr_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  // The error's result is dropped; the reply's result is what translating server_attr gives.
  return ndmp_translate_part(&src->server_attr, &dst->server_attr);
}

// Backup types. A wire version's attribute bits mean what they mean in that
// version, so they go to that version's attribute only.

typedef ndmp9_valid_u_long ndmp9_butype_info::*butype_attr;
// The wire entry's type picks the overload, which returns the member pointer of the version 9
// attribute for that version. Because the lambdas below pass the wire entry, the same code fills
// v3attr for version 3 and v4attr for version 4.
butype_attr version_attr(const ndmp3_butype_info*) { return &ndmp9_butype_info::v3attr; }
butype_attr version_attr(const ndmp4_butype_info*) { return &ndmp9_butype_info::v4attr; }

template <typename W>
int translate_config_get_butype_info_reply(const W* src, ndmp9_config_get_butype_info_reply* dst) {
  // Entry is the wire element type taken from the list member, so one template serves every wire
  // version.
  typedef typename std::remove_pointer<decltype(src->butype_info.butype_info_val)>::type Entry;
  ndmp_translate_enum(src->error, &dst->error);
  auto entry = [](const Entry* s, ndmp9_butype_info* d) {
    // Marked valid with the wire's bits; the other version's attribute stays as the zeroed array
    // left it.
    d->*version_attr(s) = {NDMP9_VALIDITY_VALID, s->attrs};
    if (convert_strdup(s->butype_name, &d->butype_name) < 0) return -1;
    return ndmp_translate_pval_vec_dup(
        s->default_env.default_env_val, s->default_env.default_env_len,
        &d->default_env.default_env_val, &d->default_env.default_env_len);
  };
  auto& list = dst->config_info.butype_info;
  // An entry that fails ends the copy with a negative result; the entries after it stay zeroed.
  return ndmp_translate_vec_dup(src->butype_info.butype_info_val, src->butype_info.butype_info_len,
                                &list.butype_info_val, &list.butype_info_len, entry);
}

// The version's attribute goes back whatever its validity.
template <typename W>
int translate_config_get_butype_info_reply(const ndmp9_config_get_butype_info_reply* src, W* dst) {
  typedef typename std::remove_pointer<decltype(dst->butype_info.butype_info_val)>::type Entry;
  ndmp_translate_enum(src->error, &dst->error);
  auto entry = [](const ndmp9_butype_info* s, Entry* d) {
    // Only .value is read, so an attribute marked invalid still sends whatever value it holds.
    d->attrs = (s->*version_attr(d)).value;
    if (convert_strdup(s->butype_name, &d->butype_name) < 0) return -1;
    return ndmp_translate_pval_vec_dup(
        s->default_env.default_env_val, s->default_env.default_env_len,
        &d->default_env.default_env_val, &d->default_env.default_env_len);
  };
  const auto& list = src->config_info.butype_info;
  return ndmp_translate_vec_dup(list.butype_info_val, list.butype_info_len,
                                &dst->butype_info.butype_info_val,
                                &dst->butype_info.butype_info_len, entry);
}

// File systems. Sizes and inode counts are not carried: version 9 gets them
// invalid, and the wires get them marked absent, never as a zero that would
// say the volume is empty.

enum {
  FS_TOTAL_SIZE_ABSENT = 0x1,
  FS_USED_SIZE_ABSENT = 0x2,
  FS_AVAIL_SIZE_ABSENT = 0x4,
  FS_TOTAL_INODES_ABSENT = 0x8,
  FS_USED_INODES_ABSENT = 0x10,
  FS_SIZES_ABSENT = FS_TOTAL_SIZE_ABSENT | FS_USED_SIZE_ABSENT | FS_AVAIL_SIZE_ABSENT |
                    FS_TOTAL_INODES_ABSENT | FS_USED_INODES_ABSENT
};

// Versions 3 and 4 keep the absent bits in members of different names; these overloads let
// mark_sizes_absent write either one.
u_long& absent_bits(ndmp3_fs_info* fs) { return fs->invalid; }
u_long& absent_bits(ndmp4_fs_info* fs) { return fs->unsupported; }

template <typename W>
void mark_sizes_absent(W* fs) {
  // All 64 bits set is how the wires write an absent 64-bit number.
  const ndmp9_u_quad absent = ~ndmp9_u_quad(0);
  // Assigned, not ORed, so the mask holds exactly the five absent bits whatever was there before.
  absent_bits(fs) = FS_SIZES_ABSENT;
  fs->total_size = fs->used_size = fs->avail_size = absent;
  fs->total_inodes = fs->used_inodes = absent;
}

template <typename S, typename D>
int fs_names(const S* src, D* dst) {
  if (convert_strdup(src->fs_type, &dst->fs_type) < 0) return -1;
  if (convert_strdup(src->fs_logical_device, &dst->fs_logical_device) < 0) return -1;
  if (convert_strdup(src->fs_physical_device, &dst->fs_physical_device) < 0) return -1;
  if (convert_strdup(src->fs_status, &dst->fs_status) < 0) return -1;
  return ndmp_translate_pval_vec_dup(src->fs_env.fs_env_val, src->fs_env.fs_env_len,
                                     &dst->fs_env.fs_env_val, &dst->fs_env.fs_env_len);
}

template <typename W>
int translate_config_get_fs_info_reply(const W* src, ndmp9_config_get_fs_info_reply* dst) {
  // Wire sizes and inode counts are never read: only names and environment reach version 9, whose
  // size members stay as the zeroed array left them.
  typedef typename std::remove_pointer<decltype(src->fs_info.fs_info_val)>::type Entry;
  ndmp_translate_enum(src->error, &dst->error);
  auto& list = dst->config_info.fs_info;
  return ndmp_translate_vec_dup(src->fs_info.fs_info_val, src->fs_info.fs_info_len,
                                &list.fs_info_val, &list.fs_info_len,
                                fs_names<Entry, ndmp9_fs_info>);
}

template <typename W>
int translate_config_get_fs_info_reply(const ndmp9_config_get_fs_info_reply* src, W* dst) {
  typedef typename std::remove_pointer<decltype(dst->fs_info.fs_info_val)>::type Entry;
  ndmp_translate_enum(src->error, &dst->error);
  auto entry = [](const ndmp9_fs_info* s, Entry* d) {
    // Done before the strings, so the sizes and their mask are already set when a string copy
    // after them fails.
    mark_sizes_absent(d);
    return fs_names(s, d);
  };
  const auto& list = src->config_info.fs_info;
  return ndmp_translate_vec_dup(list.fs_info_val, list.fs_info_len, &dst->fs_info.fs_info_val,
                                &dst->fs_info.fs_info_len, entry);
}

// Tape and SCSI devices: the error, then the list of that name; a list
// that fails makes the reply fail.
#define DEVICE_INFO_REPLY(list)                                                              \
  template <typename W>                                                                      \
  int translate_config_get_##list##_reply(const W* src, ndmp9_config_get_info_reply* dst) {  \
    ndmp_translate_enum(src->error, &dst->error);                                            \
    auto& to = dst->config_info.list;                                                        \
    return ndmp_translate_device_info_vec_dup(src->list.list##_val, src->list.list##_len,    \
                                              &to.list##_val, &to.list##_len);               \
  }                                                                                          \
  template <typename W>                                                                      \
  int translate_config_get_##list##_reply(const ndmp9_config_get_info_reply* src, W* dst) {  \
    ndmp_translate_enum(src->error, &dst->error);                                            \
    const auto& from = src->config_info.list;                                                \
    return ndmp_translate_device_info_vec_dup(from.list##_val, from.list##_len,              \
                                              &dst->list.list##_val, &dst->list.list##_len); \
  }
// Defines the translator pair for tape devices and the pair for SCSI devices; each reads and
// writes the list member of that name.
DEVICE_INFO_REPLY(tape_info)
DEVICE_INFO_REPLY(scsi_info)
#undef DEVICE_INFO_REPLY

// Server information; its authentication types as for version 2 hosts.

template <typename S, typename D>
int server_strings(const S& src, D& dst) {
  if (convert_strdup(src.vendor_name, &dst.vendor_name) < 0) return -1;
  if (convert_strdup(src.product_name, &dst.product_name) < 0) return -1;
  return convert_strdup(src.revision_number, &dst.revision_number);
}

template <typename W>
int translate_config_get_server_info_reply(const W* src, ndmp9_config_get_server_info_reply* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  // Strings first: a failed copy returns before any authentication bits are touched.
  if (server_strings(*src, dst->config_info) < 0) return -1;
  return auth_types_to_9(src->auth_type, &dst->config_info.authtypes);
}

template <typename W>
int translate_config_get_server_info_reply(const ndmp9_config_get_server_info_reply* src, W* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  if (server_strings(src->config_info, *dst) < 0) return -1;
  return auth_types_from_9(src->config_info.authtypes, &dst->auth_type);
}

// SCSI.

template <typename S, typename D>
int translate_scsi_open_request(const S* src, D* dst) {
  // The device name is copied into freshly allocated memory; a failed allocation makes the request
  // fail.
  return convert_strdup(ndmp_device_name(src->device), &ndmp_device_name(dst->device));
}

template <typename S, typename D>
int translate_scsi_get_state_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  dst->target_controller = src->target_controller;
  dst->target_id = src->target_id;
  dst->target_lun = src->target_lun;
  return 0;
}

template <typename S, typename D>
int translate_scsi_set_target_request(const S* src, D* dst) {
  if (convert_strdup(ndmp_device_name(src->device), &ndmp_device_name(dst->device)) < 0) return -1;
  dst->target_controller = src->target_controller;
  dst->target_id = src->target_id;
  dst->target_lun = src->target_lun;
  return 0;
}

// Execute CDB. The second block failing releases the first, so that a
// failed body holds no half of a command.

int copy_two_blocks(const char* a, u_int a_len, char** a_val, u_int* a_lenp, const char* b,
                    u_int b_len, char** b_val, u_int* b_lenp) {
  // When the first block fails, the second is never tried.
  if (ndmp_translate_bytes(a, a_len, a_val, a_lenp) < 0) return -1;
  if (ndmp_translate_bytes(b, b_len, b_val, b_lenp) == 0) return 0;
  // Both the pointer and the length are reset, so the free walk meets neither a freed block nor a
  // count without elements.
  free(*a_val);
  *a_val = nullptr;
  *a_lenp = 0;
  return -1;
}

template <typename S, typename D>
int cdb_request_rest(const S* src, D* dst) {
  // The numbers are copied before the blocks, so they are set even when a block fails.
  dst->timeout = src->timeout;
  dst->datain_len = src->datain_len;
  return copy_two_blocks(src->cdb.cdb_val, src->cdb.cdb_len, &dst->cdb.cdb_val, &dst->cdb.cdb_len,
                         src->dataout.dataout_val, src->dataout.dataout_len,
                         &dst->dataout.dataout_val, &dst->dataout.dataout_len);
}

// The wire flags and the version 9 directions have the same values: none,
// in, out. Any other direction cannot be expressed.
bool is_data_dir(u_long dir) { return dir <= NDMP9_SCSI_DATA_DIR_OUT; }

template <typename W>
int translate_execute_cdb_request(const W* src, ndmp9_execute_cdb_request* dst) {
  // Checked before the cast, so the enum only ever receives none, in or out.
  if (!is_data_dir(src->flags)) return -1;
  dst->data_dir = static_cast<ndmp9_scsi_data_dir>(src->flags);
  return cdb_request_rest(src, dst);
}

template <typename W>
int translate_execute_cdb_request(const ndmp9_execute_cdb_request* src, W* dst) {
  // A negative direction converts to a very large u_long and fails the same test.
  if (!is_data_dir(static_cast<u_long>(src->data_dir))) return -1;
  dst->flags = static_cast<u_long>(src->data_dir);
  return cdb_request_rest(src, dst);
}

template <typename S, typename D>
int translate_execute_cdb_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  // The status is copied as it stands; the reply's result comes only from the two blocks.
  dst->status = src->status;
  dst->dataout_len = src->dataout_len;
  return copy_two_blocks(src->datain.datain_val, src->datain.datain_len, &dst->datain.datain_val,
                         &dst->datain.datain_len, src->ext_sense.ext_sense_val,
                         src->ext_sense.ext_sense_len, &dst->ext_sense.ext_sense_val,
                         &dst->ext_sense.ext_sense_len);
}

}  // namespace

// Each wire version's list of connection, configuration and SCSI bodies is expanded with
// NDMP_DEFINE_XLATE_PAIR. The translators above have internal linkage, so other files reach them
// only through what these expansions define.
NDMP2_CONNECT_CONFIG_SCSI_XLATE(NDMP_DEFINE_XLATE_PAIR)
NDMP3_CONNECT_CONFIG_SCSI_XLATE(NDMP_DEFINE_XLATE_PAIR)
NDMP4_CONNECT_CONFIG_SCSI_XLATE(NDMP_DEFINE_XLATE_PAIR)
