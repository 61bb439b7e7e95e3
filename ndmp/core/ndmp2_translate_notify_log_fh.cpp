// Notification, log and file-history bodies between version 2 and version 9.
#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp_translate_data_generic.h"
#include "ndmp/core/ndmp_translate_parts.h"

namespace {

// P is the version 2 parts table; its data_halt_reason, mover_halt_reason and recovery_status
// members feed the generic notify and log translators.
typedef ndmp2_xlate_parts P;

// Turns one version 2 path entry into a version 9 file entry. If the name copy fails, the
// statistics are left untranslated and -1 is returned; otherwise the statistics translator's
// result is returned.
int path_to_9(const ndmp2_fh_unix_path* src, ndmp9_file* dst) {
  if (convert_strdup(src->name, &dst->unix_path) < 0) return -1;
  return ndmp_2to9_unix_file_stat(&src->fstat, &dst->fstat);
}

int path_from_9(const ndmp9_file* src, ndmp2_fh_unix_path* dst) {
  if (convert_strdup(src->unix_path, &dst->name) < 0) return -1;
  return ndmp_9to2_unix_file_stat(&src->fstat, &dst->fstat);
}

// Node and parent are plain numbers and copy over as they are; only the name needs copying, so its
// copy decides the result.
int dir_to_9(const ndmp2_fh_unix_dir* src, ndmp9_dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  return convert_strdup(src->name, &dst->unix_name);
}

int dir_from_9(const ndmp9_dir* src, ndmp2_fh_unix_dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  return convert_strdup(src->unix_name, &dst->name);
}

// Version 2 statistics have no node: the entry carries it.
int node_to_9(const ndmp2_fh_unix_node* src, ndmp9_node* dst) {
  // The node is written after the statistics translation, so the version 9 statistics end up
  // holding the entry's node whatever that translation leaves there. The statistics result is
  // still what is returned.
  int rc = ndmp_2to9_unix_file_stat(&src->fstat, &dst->fstat);
  dst->fstat.node.valid = NDMP9_VALIDITY_VALID;
  dst->fstat.node.value = src->node;
  return rc;
}

int node_from_9(const ndmp9_node* src, ndmp2_fh_unix_node* dst) {
  // Version 9 keeps the node only in its statistics, so the version 2 entry's node is read from
  // there.
  dst->node = src->fstat.node.value;
  return ndmp_9to2_unix_file_stat(&src->fstat, &dst->fstat);
}

}  // namespace

// Version 9 keeps no text with a halt; the wire wants one all the same.
int ndmp_2to9_notify_data_halted_request(const ndmp2_notify_data_halted_request* src,
                                         ndmp9_notify_data_halted_request* dst) {
  // Only the reason is translated, through P's data halt-reason member; whatever text version 2
  // carries is not kept.
  return ndmp_translate_notify_reason<ndmp_xlate_to_9>(P::data_halt_reason, src, dst);
}

int ndmp_9to2_notify_data_halted_request(const ndmp9_notify_data_halted_request* src,
                                         ndmp2_notify_data_halted_request* dst) {
  return ndmp_translate_notify_halted_with_text(P::data_halt_reason, src, dst, "whatever");
}

int ndmp_2to9_notify_mover_halted_request(const ndmp2_notify_mover_halted_request* src,
                                          ndmp9_notify_mover_halted_request* dst) {
  return ndmp_translate_notify_reason<ndmp_xlate_to_9>(P::mover_halt_reason, src, dst);
}

int ndmp_9to2_notify_mover_halted_request(const ndmp9_notify_mover_halted_request* src,
                                          ndmp2_notify_mover_halted_request* dst) {
  // As for the data halt, the reason goes through P's mover halt-reason member and a fixed text is
  // supplied.
  return ndmp_translate_notify_halted_with_text(P::mover_halt_reason, src, dst, "Whatever");
}

int ndmp_2to9_notify_connected_request(const ndmp2_notify_connected_request* src,
                                       ndmp9_notify_connected_request* dst) {
  // The direction tag, ndmp_xlate_to_9 here and ndmp_xlate_from_9 below, picks which way the
  // generic connected translator runs with the same parts.
  return ndmp_translate_notify_connected<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to2_notify_connected_request(const ndmp9_notify_connected_request* src,
                                       ndmp2_notify_connected_request* dst) {
  return ndmp_translate_notify_connected<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_2to9_notify_mover_paused_request(const ndmp2_notify_mover_paused_request* src,
                                          ndmp9_notify_mover_paused_request* dst) {
  return ndmp_translate_notify_mover_paused<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to2_notify_mover_paused_request(const ndmp9_notify_mover_paused_request* src,
                                          ndmp2_notify_mover_paused_request* dst) {
  return ndmp_translate_notify_mover_paused<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_2to9_notify_data_read_request(const ndmp2_notify_data_read_request* src,
                                       ndmp9_notify_data_read_request* dst) {
  // No direction tag or parts table is needed; the same call serves both directions, selected by
  // the argument types.
  return ndmp_translate_notify_data_read(src, dst);
}

int ndmp_9to2_notify_data_read_request(const ndmp9_notify_data_read_request* src,
                                       ndmp2_notify_data_read_request* dst) {
  return ndmp_translate_notify_data_read(src, dst);
}

// Version 2 reports a recovered file by an error code; its ssid is not kept.
int ndmp_2to9_log_file_request(const ndmp2_log_file_request* src, ndmp9_log_file_request* dst) {
  // The version 2 error code is mapped to a version 9 recovery status through P::recovery_status,
  // and the name is carried over.
  return ndmp_translate_log_file<ndmp_xlate_to_9>(P::recovery_status, src->name, src->error,
                                                  &dst->name, &dst->recovery_status);
}

int ndmp_9to2_log_file_request(const ndmp9_log_file_request* src, ndmp2_log_file_request* dst) {
  // Version 9 has no ssid to give back, so version 2 gets 0.
  dst->ssid = 0;
  return ndmp_translate_log_file<ndmp_xlate_from_9>(P::recovery_status, src->name,
                                                    src->recovery_status, &dst->name, &dst->error);
}

int ndmp_2to9_fh_add_unix_path_request(const ndmp2_fh_add_unix_path_request* src,
                                       ndmp9_fh_add_file_request* dst) {
  // ndmp_translate_vec_dup runs path_to_9 over each of the paths_len entries and hands the result
  // array back through files_val, with its count in files_len. The same helper with the other
  // entry translators serves the dir and node posts below.
  return ndmp_translate_vec_dup(src->paths.paths_val, src->paths.paths_len, &dst->files.files_val,
                                &dst->files.files_len, path_to_9);
}

int ndmp_9to2_fh_add_unix_path_request(const ndmp9_fh_add_file_request* src,
                                       ndmp2_fh_add_unix_path_request* dst) {
  return ndmp_translate_vec_dup(src->files.files_val, src->files.files_len, &dst->paths.paths_val,
                                &dst->paths.paths_len, path_from_9);
}

int ndmp_2to9_fh_add_unix_dir_request(const ndmp2_fh_add_unix_dir_request* src,
                                      ndmp9_fh_add_dir_request* dst) {
  // Directory entries keep node and parent as they are; only their names are copied.
  return ndmp_translate_vec_dup(src->dirs.dirs_val, src->dirs.dirs_len, &dst->dirs.dirs_val,
                                &dst->dirs.dirs_len, dir_to_9);
}

int ndmp_9to2_fh_add_unix_dir_request(const ndmp9_fh_add_dir_request* src,
                                      ndmp2_fh_add_unix_dir_request* dst) {
  return ndmp_translate_vec_dup(src->dirs.dirs_val, src->dirs.dirs_len, &dst->dirs.dirs_val,
                                &dst->dirs.dirs_len, dir_from_9);
}

int ndmp_2to9_fh_add_unix_node_request(const ndmp2_fh_add_unix_node_request* src,
                                       ndmp9_fh_add_node_request* dst) {
  // node_to_9 marks each node entry's node valid in its version 9 statistics.
  return ndmp_translate_vec_dup(src->nodes.nodes_val, src->nodes.nodes_len, &dst->nodes.nodes_val,
                                &dst->nodes.nodes_len, node_to_9);
}

int ndmp_9to2_fh_add_unix_node_request(const ndmp9_fh_add_node_request* src,
                                       ndmp2_fh_add_unix_node_request* dst) {
  return ndmp_translate_vec_dup(src->nodes.nodes_val, src->nodes.nodes_len, &dst->nodes.nodes_val,
                                &dst->nodes.nodes_len, node_from_9);
}
