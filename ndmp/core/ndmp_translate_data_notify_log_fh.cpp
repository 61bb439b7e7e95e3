// Data service, notification, log and file-history bodies of versions 2, 3
// and 4 to version 9 and back.
#include <string.h>

#include <type_traits>

#include "ndmp/core/ndmp_translate_by_type.h"

namespace {

// Members that versions name otherwise.
NDMP_MEMBER_NAMED(connection_address, data_connection_addr)
NDMP_MEMBER_NAMED(connection_address, mover)         // version 2 state
NDMP_MEMBER_NAMED(connection_address, connect_addr)  // version 4 listen reply
NDMP_MEMBER_NAMED(backup_type, bu_type)
NDMP_MEMBER_NAMED(backup_type, butype_name)
NDMP_MEMBER_NAMED(start_address, addr)   // version 9
NDMP_MEMBER_NAMED(start_address, mover)  // version 2

template <typename R, typename = void>
struct has_start_address : std::false_type {};
template <typename R>
struct has_start_address<R, std::void_t<decltype(start_address(std::declval<R&>()))>>
    : std::true_type {};

// Bits of the version 3 `invalid` and version 4 `unsupported` members of
// the data state: estimates the service does not give.
enum { DATA_EST_BYTES_REMAIN_ABSENT = 0x1, DATA_EST_TIME_REMAIN_ABSENT = 0x2 };

NDMP_MEMBER_NAMED(estimates_absent, invalid)      // version 3
NDMP_MEMBER_NAMED(estimates_absent, unsupported)  // version 4

template <typename R, typename = void>
struct has_estimates_absent : std::false_type {};
template <typename R>
struct has_estimates_absent<R, std::void_t<decltype(estimates_absent(std::declval<R&>()))>>
    : std::true_type {};

// A member renamed in a body would quietly stop being translated.
static_assert(has_start_address<ndmp2_data_start_backup_request>::value);
static_assert(has_start_address<ndmp9_data_start_backup_request>::value);
static_assert(has_start_address<ndmp2_data_start_recover_request>::value);
static_assert(has_start_address<ndmp9_data_start_recover_request>::value);
static_assert(!has_start_address<ndmp3_data_start_backup_request>::value);
static_assert(!has_start_address<ndmp4_data_start_backup_request>::value);
static_assert(has_estimates_absent<ndmp3_data_get_state_reply>::value);
static_assert(has_estimates_absent<ndmp4_data_get_state_reply>::value);
static_assert(!has_estimates_absent<ndmp2_data_get_state_reply>::value);
static_assert(!has_estimates_absent<ndmp9_data_get_state_reply>::value);

template <typename S, typename D>
void translate_estimates_absent(const S* src, D* dst) {
  if constexpr (has_estimates_absent<S>::value) {
    u_long bits = estimates_absent(*src);
    if (bits & DATA_EST_BYTES_REMAIN_ABSENT) convert_invalid_u_quad_9(&dst->est_bytes_remain);
    if (bits & DATA_EST_TIME_REMAIN_ABSENT) convert_invalid_u_long_9(&dst->est_time_remain);
  } else if constexpr (has_estimates_absent<D>::value) {
    u_long bits = 0;
    if (src->est_bytes_remain.valid == NDMP9_VALIDITY_INVALID) bits |= DATA_EST_BYTES_REMAIN_ABSENT;
    if (src->est_time_remain.valid == NDMP9_VALIDITY_INVALID) bits |= DATA_EST_TIME_REMAIN_ABSENT;
    estimates_absent(*dst) = bits;
  }
}

// The state goes even with an address the destination cannot express
// (zeroed and typed -1): a monitor must not lose the data service over it.
// Only a TCP address going to a wire that fails, which is a version 4
// address list that cannot be allocated, fails it.
template <typename S, typename D>
int translate_data_get_state_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  int rc = ndmp_translate_enum(src->operation, &dst->operation);
  rc += ndmp_translate_enum(src->state, &dst->state);
  rc += ndmp_translate_enum(src->halt_reason, &dst->halt_reason);
  dst->bytes_processed = src->bytes_processed;
  ndmp_translate_valid(&src->est_bytes_remain, &dst->est_bytes_remain);
  ndmp_translate_valid(&src->est_time_remain, &dst->est_time_remain);
  translate_estimates_absent(src, dst);
  dst->read_offset = src->read_offset;
  dst->read_length = src->read_length;
  const auto& addr = connection_address(*src);
  if (ndmp_translate_part(&addr, &connection_address(*dst)) < 0) {
    if constexpr (std::is_same_v<S, ndmp9_data_get_state_reply>) {
      if (addr.addr_type == NDMP9_ADDR_TCP) return -1;
    } else {
      ndmp_translate_addr_type(-1, &connection_address(*dst));
    }
  }
  return rc;
}

// Versions 3 and 4 set the data connection up beforehand, with DATA_CONNECT
// or DATA_LISTEN; version 2 passes the mover's address in the request, and
// cannot start on a connection made beforehand.
template <typename S, typename D>
int translate_start_address(const S* src, D* dst) {
  if constexpr (has_start_address<S>::value && has_start_address<D>::value)
    return ndmp_translate_part(&start_address(*src), &start_address(*dst));
  else if constexpr (has_start_address<D>::value)
    start_address(*dst).addr_type = NDMP9_ADDR_AS_CONNECTED;
  return 0;
}

// A request whose address cannot be expressed is built no further: the
// free walk stops at a version 2 address typed -1, before the members
// behind it.
template <typename S, typename D>
int translate_data_start_backup_request(const S* src, D* dst) {
  int rc = translate_start_address(src, dst);
  if (rc < 0) return rc;
  if (convert_strdup(backup_type(*src), &backup_type(*dst)) < 0) return -1;
  if (ndmp_translate_pval_vec_dup(src->env.env_val, src->env.env_len, &dst->env.env_val,
                                  &dst->env.env_len) < 0)
    return -1;
  return rc;
}

// A recover must not start on part of its name list: any part that cannot
// be built fails the request.
template <typename S, typename D>
int translate_data_start_recover_request(const S* src, D* dst) {
  int rc = translate_data_start_backup_request(src, dst);
  if (rc < 0) return rc;
  if (ndmp_translate_name_vec_dup(src->nlist.nlist_val, src->nlist.nlist_len,
                                  &dst->nlist.nlist_val, &dst->nlist.nlist_len) < 0)
    return -1;
  return rc;
}

template <typename S, typename D>
int translate_data_get_env_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  return ndmp_translate_pval_vec_dup(src->env.env_val, src->env.env_len, &dst->env.env_val,
                                     &dst->env.env_len);
}

// A type without a row passes unchanged, and is not counted.
template <typename S, typename D>
int translate_data_listen_request(const S* src, D* dst) {
  ndmp_translate_enum(src->addr_type, &dst->addr_type);
  return 0;
}

template <typename S, typename D>
int translate_data_listen_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  return ndmp_translate_part(&connection_address(*src), &connection_address(*dst));
}

template <typename S, typename D>
int translate_data_connect_request(const S* src, D* dst) {
  return ndmp_translate_part(&src->addr, &dst->addr);
}

// Notifications.

template <typename R, typename = void>
struct has_text_reason : std::false_type {};
template <typename R>
struct has_text_reason<R, std::void_t<decltype(R::text_reason)>> : std::true_type {};

static_assert(has_text_reason<ndmp2_notify_data_halted_request>::value);
static_assert(has_text_reason<ndmp3_notify_data_halted_request>::value);
static_assert(has_text_reason<ndmp2_notify_mover_halted_request>::value);
static_assert(has_text_reason<ndmp3_notify_mover_halted_request>::value);
static_assert(!has_text_reason<ndmp4_notify_data_halted_post>::value);
static_assert(!has_text_reason<ndmp4_notify_mover_halted_post>::value);

// Version 9 keeps no text with a halt; versions 2 and 3 want one all the
// same, version 4 has none.
template <typename S, typename D>
int translate_halt(const S* src, D* dst, const char* text) {
  int rc = ndmp_translate_enum(src->reason, &dst->reason);
  if constexpr (has_text_reason<D>::value) {
    if (convert_strdup(text, &dst->text_reason) < 0) return -1;
  }
  return rc;
}

template <typename S, typename D>
int translate_notify_data_halted_request(const S* src, D* dst) {
  return translate_halt(src, dst, "whatever");
}

template <typename S, typename D>
int translate_notify_mover_halted_request(const S* src, D* dst) {
  return translate_halt(src, dst, "Whatever");
}

template <typename S, typename D>
int translate_notify_connected_request(const S* src, D* dst) {
  int rc = ndmp_translate_enum(src->reason, &dst->reason);
  dst->protocol_version = src->protocol_version;
  if (convert_strdup(src->text_reason, &dst->text_reason) < 0) return -1;
  return rc;
}

template <typename S, typename D>
int translate_notify_connection_status_request(const S* src, D* dst) {
  return translate_notify_connected_request(src, dst);
}

template <typename S, typename D>
int translate_notify_mover_paused_request(const S* src, D* dst) {
  dst->seek_position = src->seek_position;
  return ndmp_translate_enum(src->reason, &dst->reason);
}

template <typename S, typename D>
int translate_notify_data_read_request(const S* src, D* dst) {
  dst->offset = src->offset;
  dst->length = src->length;
  return 0;
}

// Logs.

// Versions 2 and 3 report a recovered file by an error code.
NDMP_MEMBER_NAMED(file_status, error)
NDMP_MEMBER_NAMED(file_status, recovery_status)
const enum_conversion* recovery_statuses(const ndmp2_log_file_request&) {
  return ndmp_29_recovery_status;
}
const enum_conversion* recovery_statuses(const ndmp3_log_file_request&) {
  return ndmp_39_recovery_status;
}
const enum_conversion* recovery_statuses(const ndmp4_log_file_post&) {
  return ndmp_49_recovery_status;
}

// The version 2 ssid is not kept (0 going out).
template <typename S, typename D>
int translate_log_file_request(const S* src, D* dst) {
  int rc;
  if constexpr (std::is_same_v<D, ndmp9_log_file_request>)
    rc = convert_enum_member_to_9(recovery_statuses(*src), file_status(*src), &dst->recovery_status);
  else
    rc = convert_enum_member_from_9(recovery_statuses(*dst), src->recovery_status,
                                    &file_status(*dst));
  if (convert_strdup(src->name, &dst->name) < 0) return -1;
  return rc;
}

// Version 3 names no message that an entry belongs to; version 4 says
// whether it does, and only a sequence known to be valid goes out as one.
void translate_associated(const ndmp3_log_message_request*, ndmp9_log_message_request* dst) {
  convert_invalid_u_long_9(&dst->associated_message_sequence);
}
void translate_associated(const ndmp9_log_message_request*, ndmp3_log_message_request*) {}
void translate_associated(const ndmp4_log_message_post* src, ndmp9_log_message_request* dst) {
  bool has = src->associated_message_valid == NDMP4_HAS_ASSOCIATED_MESSAGE;
  dst->associated_message_sequence.valid = has ? NDMP9_VALIDITY_VALID : NDMP9_VALIDITY_INVALID;
  dst->associated_message_sequence.value = src->associated_message_sequence;
}
void translate_associated(const ndmp9_log_message_request* src, ndmp4_log_message_post* dst) {
  bool has = src->associated_message_sequence.valid == NDMP9_VALIDITY_VALID;
  dst->associated_message_valid = has ? NDMP4_HAS_ASSOCIATED_MESSAGE : NDMP4_NO_ASSOCIATED_MESSAGE;
  dst->associated_message_sequence = src->associated_message_sequence.value;
}

// A type without a row is -1 in version 9 and NORMAL on a wire.
template <typename S, typename D>
int translate_log_message_request(const S* src, D* dst) {
  if constexpr (std::is_same_v<D, ndmp9_log_message_request>)
    dst->log_type = static_cast<ndmp9_log_type>(
        convert_enum_to_9(ndmp_enum_table<decltype(src->log_type)>::table(), src->log_type));
  else
    dst->log_type = static_cast<decltype(dst->log_type)>(
        convert_enum_from_9(ndmp_enum_table<decltype(dst->log_type)>::table(), src->log_type));
  dst->message_id = src->message_id;
  translate_associated(src, dst);
  return convert_strdup(src->entry, &dst->entry);
}

// File history. Versions 3 and 4 give each entry lists of names and
// statistics, one per file system, of which version 9 keeps the UNIX ones.

const int FS_UNIX = 0;

char*& unix_name(ndmp3_file_name& n) { return n.ndmp3_file_name_u.unix_name; }
char*& unix_name(ndmp4_file_name& n) { return n.ndmp4_file_name_u.unix_name; }

int stat_to_9(const ndmp3_file_stat* s, ndmp9_file_stat* d, ndmp9_u_quad node, ndmp9_u_quad fh) {
  return ndmp_3to9_file_stat(s, d, node, fh);
}
int stat_to_9(const ndmp4_file_stat* s, ndmp9_file_stat* d, ndmp9_u_quad node, ndmp9_u_quad fh) {
  return ndmp_4to9_file_stat(s, d, node, fh);
}
int stat_from_9(const ndmp9_file_stat* s, ndmp3_file_stat* d) { return ndmp_9to3_file_stat(s, d); }
int stat_from_9(const ndmp9_file_stat* s, ndmp4_file_stat* d) { return ndmp_9to4_file_stat(s, d); }

// The first UNIX name of an entry, or a stand-in when it has none.
template <typename E>
const char* first_unix_name(const E* src) {
  for (u_int i = 0; i < src->names.names_len; i++)
    if (src->names.names_val[i].fs_type == FS_UNIX) return unix_name(src->names.names_val[i]);
  return "no-unix-name";
}

// The first UNIX statistics of an entry, or all-zero ones when it has none,
// with the entry's node and file-history position.
template <typename E>
int first_unix_stat_to_9(const E* src, ndmp9_file_stat* dst) {
  typedef std::remove_pointer_t<decltype(src->stats.stats_val)> Stat;
  Stat none;
  memset(&none, 0, sizeof none);
  const Stat* chosen = &none;
  for (u_int i = 0; i < src->stats.stats_len; i++)
    if (src->stats.stats_val[i].fs_type == FS_UNIX) {
      chosen = &src->stats.stats_val[i];
      break;
    }
  return stat_to_9(chosen, dst, src->node, src->fh_info);
}

// Lists of one entry going out.
template <typename Names>
int unix_name_from_9(const char* path, Names* names) {
  if (ndmp_translate_array(1, &names->names_val, &names->names_len) < 0) return -1;
  return convert_strdup(path, &unix_name(names->names_val[0]));  // zeroed: UNIX
}

template <typename Stats>
int unix_stat_from_9(const ndmp9_file_stat* fstat, Stats* stats) {
  if (ndmp_translate_array(1, &stats->stats_val, &stats->stats_len) < 0) return -1;
  return stat_from_9(fstat, stats->stats_val);
}

// One entry in either direction; the types pick the translator.

template <typename F>
int translate_entry(const F* src, ndmp9_file* dst) {
  if (convert_strdup(first_unix_name(src), &dst->unix_path) < 0) return -1;
  return first_unix_stat_to_9(src, &dst->fstat);
}

template <typename Dir>
int translate_entry(const Dir* src, ndmp9_dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  return convert_strdup(first_unix_name(src), &dst->unix_name);
}

template <typename N>
int translate_entry(const N* src, ndmp9_node* dst) {
  return first_unix_stat_to_9(src, &dst->fstat);
}

// The node and file-history position go as the values version 9 holds,
// whatever their validity.
template <typename F>
int translate_entry(const ndmp9_file* src, F* dst) {
  dst->node = src->fstat.node.value;
  dst->fh_info = src->fstat.fh_info.value;
  if (unix_name_from_9(src->unix_path, &dst->names) < 0) return -1;
  return unix_stat_from_9(&src->fstat, &dst->stats);
}

template <typename Dir>
int translate_entry(const ndmp9_dir* src, Dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  return unix_name_from_9(src->unix_name, &dst->names);
}

template <typename N>
int translate_entry(const ndmp9_node* src, N* dst) {
  dst->node = src->fstat.node.value;
  dst->fh_info = src->fstat.fh_info.value;
  return unix_stat_from_9(&src->fstat, &dst->stats);
}

// Version 2 keeps one UNIX name and statistics, and a node's number beside
// its statistics.
int translate_entry(const ndmp2_fh_unix_path* src, ndmp9_file* dst) {
  if (convert_strdup(src->name, &dst->unix_path) < 0) return -1;
  return ndmp_2to9_unix_file_stat(&src->fstat, &dst->fstat);
}

int translate_entry(const ndmp9_file* src, ndmp2_fh_unix_path* dst) {
  if (convert_strdup(src->unix_path, &dst->name) < 0) return -1;
  return ndmp_9to2_unix_file_stat(&src->fstat, &dst->fstat);
}

int translate_entry(const ndmp2_fh_unix_dir* src, ndmp9_dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  return convert_strdup(src->name, &dst->unix_name);
}

// Version 2 numbers nodes in 32 bits: a larger number would name another
// node, so the post fails instead.
int node_to_2(ndmp9_u_quad node, u_long* dst) {
  if (node > 0xFFFFFFFFull) return -1;
  *dst = static_cast<u_long>(node);
  return 0;
}

int translate_entry(const ndmp9_dir* src, ndmp2_fh_unix_dir* dst) {
  if (node_to_2(src->node, &dst->node) < 0 || node_to_2(src->parent, &dst->parent) < 0) return -1;
  return convert_strdup(src->unix_name, &dst->name);
}

int translate_entry(const ndmp2_fh_unix_node* src, ndmp9_node* dst) {
  int rc = ndmp_2to9_unix_file_stat(&src->fstat, &dst->fstat);
  dst->fstat.node.valid = NDMP9_VALIDITY_VALID;
  dst->fstat.node.value = src->node;
  return rc;
}

int translate_entry(const ndmp9_node* src, ndmp2_fh_unix_node* dst) {
  if (node_to_2(src->fstat.node.value, &dst->node) < 0) return -1;
  return ndmp_9to2_unix_file_stat(&src->fstat, &dst->fstat);
}

// Whole posts: the destination list is as long as the source list, and an
// entry that cannot be built fails the post.
template <typename S, typename D>
int translate_entries(const S* src, u_int n, D** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp,
                                [](const S* s, D* d) { return translate_entry(s, d); });
}

template <typename S, typename D>
int translate_fh_add_file_request(const S* src, D* dst) {
  return translate_entries(src->files.files_val, src->files.files_len, &dst->files.files_val,
                           &dst->files.files_len);
}

int translate_fh_add_unix_path_request(const ndmp2_fh_add_unix_path_request* src,
                                       ndmp9_fh_add_file_request* dst) {
  return translate_entries(src->paths.paths_val, src->paths.paths_len, &dst->files.files_val,
                           &dst->files.files_len);
}

int translate_fh_add_unix_path_request(const ndmp9_fh_add_file_request* src,
                                       ndmp2_fh_add_unix_path_request* dst) {
  return translate_entries(src->files.files_val, src->files.files_len, &dst->paths.paths_val,
                           &dst->paths.paths_len);
}

template <typename S, typename D>
int translate_fh_add_dir_request(const S* src, D* dst) {
  return translate_entries(src->dirs.dirs_val, src->dirs.dirs_len, &dst->dirs.dirs_val,
                           &dst->dirs.dirs_len);
}

template <typename S, typename D>
int translate_fh_add_unix_dir_request(const S* src, D* dst) {
  return translate_fh_add_dir_request(src, dst);
}

template <typename S, typename D>
int translate_fh_add_node_request(const S* src, D* dst) {
  return translate_entries(src->nodes.nodes_val, src->nodes.nodes_len, &dst->nodes.nodes_val,
                           &dst->nodes.nodes_len);
}

template <typename S, typename D>
int translate_fh_add_unix_node_request(const S* src, D* dst) {
  return translate_fh_add_node_request(src, dst);
}

}  // namespace

NDMP2_DATA_NOTIFY_LOG_FH_XLATE(NDMP_DEFINE_XLATE_PAIR)
NDMP3_DATA_NOTIFY_LOG_FH_XLATE(NDMP_DEFINE_XLATE_PAIR)
NDMP4_DATA_NOTIFY_LOG_FH_XLATE(NDMP_DEFINE_XLATE_PAIR)
