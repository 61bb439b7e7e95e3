/*
 * File-history entries of versions 3 and 4, which carry lists of names and
 * statistics per file system where version 9 keeps the UNIX ones only. P is
 * the wire version's parts (ndmp_translate_parts.h). Results as in
 * ndmp_translate.h.
 */
#ifndef NDMP_TRANSLATE_FH_GENERIC_H
#define NDMP_TRANSLATE_FH_GENERIC_H

#include <string.h>

#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_translate_convert.h"

/* fs_type of a UNIX name or statistics entry in every version. */
const int NDMP_FS_UNIX = 0;

/* The first UNIX name of an entry, or a stand-in when it has none. */
template <typename P, typename N>
const char* ndmp_fh_unix_name(const N* names, u_int n) {
  for (u_int i = 0; i < n; i++)
    if (names[i].fs_type == NDMP_FS_UNIX) return P::unix_name(names[i]);
  return "no-unix-name";
}

/* The first UNIX statistics of an entry, or all-zero ones when it has none,
 * with the entry's node and file-history position. */
template <typename P, typename St>
int ndmp_fh_unix_stat_to_9(const St* stats, u_int n, ndmp9_u_quad node, ndmp9_u_quad fh_info,
                           ndmp9_file_stat* dst) {
  St none;
  memset(&none, 0, sizeof none);
  const St* chosen = &none;
  for (u_int i = 0; i < n; i++)
    if (stats[i].fs_type == NDMP_FS_UNIX) {
      chosen = &stats[i];
      break;
    }
  return P::file_stat(chosen, dst, node, fh_info);
}

/* Entries to version 9. */
template <typename P, typename F>
int ndmp_fh_entry(const F* src, ndmp9_file* dst) {
  const char* path = ndmp_fh_unix_name<P>(src->names.names_val, src->names.names_len);
  if (convert_strdup(path, &dst->unix_path) < 0) return -1;
  return ndmp_fh_unix_stat_to_9<P>(src->stats.stats_val, src->stats.stats_len, src->node,
                                   src->fh_info, &dst->fstat);
}

template <typename P, typename Dir>
int ndmp_fh_entry(const Dir* src, ndmp9_dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  const char* name = ndmp_fh_unix_name<P>(src->names.names_val, src->names.names_len);
  return convert_strdup(name, &dst->unix_name);
}

template <typename P, typename N>
int ndmp_fh_entry(const N* src, ndmp9_node* dst) {
  return ndmp_fh_unix_stat_to_9<P>(src->stats.stats_val, src->stats.stats_len, src->node,
                                   src->fh_info, &dst->fstat);
}

/* A list of one UNIX name. */
template <typename P, typename Names>
int ndmp_fh_unix_name_from_9(const char* path, Names* names) {
  if (ndmp_translate_array(1, &names->names_val, &names->names_len) < 0) return -1;
  names->names_val[0].fs_type = static_cast<decltype(names->names_val[0].fs_type)>(NDMP_FS_UNIX);
  return convert_strdup(path, &P::unix_name(names->names_val[0]));
}

/* A list of one UNIX statistics entry. */
template <typename P, typename Stats>
int ndmp_fh_unix_stat_from_9(const ndmp9_file_stat* fstat, Stats* stats) {
  if (ndmp_translate_array(1, &stats->stats_val, &stats->stats_len) < 0) return -1;
  return P::file_stat(fstat, stats->stats_val);
}

/* Entries from version 9. The node and file-history position go as the
 * values version 9 holds, whatever their validity. */
template <typename P, typename F>
int ndmp_fh_entry(const ndmp9_file* src, F* dst) {
  dst->node = src->fstat.node.value;
  dst->fh_info = src->fstat.fh_info.value;
  if (ndmp_fh_unix_name_from_9<P>(src->unix_path, &dst->names) < 0) return -1;
  return ndmp_fh_unix_stat_from_9<P>(&src->fstat, &dst->stats);
}

template <typename P, typename Dir>
int ndmp_fh_entry(const ndmp9_dir* src, Dir* dst) {
  dst->node = src->node;
  dst->parent = src->parent;
  return ndmp_fh_unix_name_from_9<P>(src->unix_name, &dst->names);
}

template <typename P, typename N>
int ndmp_fh_entry(const ndmp9_node* src, N* dst) {
  dst->node = src->fstat.node.value;
  dst->fh_info = src->fstat.fh_info.value;
  return ndmp_fh_unix_stat_from_9<P>(&src->fstat, &dst->stats);
}

/* Whole posts, either direction (the lists have the same names in versions
 * 3, 4 and 9; ndmp_fh_entry picks the entry translator by the types): the
 * destination list is as long as the source list, and an entry that cannot
 * be built fails the post. */
template <typename P, typename S, typename D>
int ndmp_fh_entries(const S* src, u_int n, D** valp, u_int* lenp) {
  return ndmp_translate_vec_dup(src, n, valp, lenp,
                                [](const S* s, D* d) { return ndmp_fh_entry<P>(s, d); });
}

template <typename P, typename S, typename D>
int ndmp_fh_add_file(const S* src, D* dst) {
  return ndmp_fh_entries<P>(src->files.files_val, src->files.files_len, &dst->files.files_val,
                            &dst->files.files_len);
}

template <typename P, typename S, typename D>
int ndmp_fh_add_dir(const S* src, D* dst) {
  return ndmp_fh_entries<P>(src->dirs.dirs_val, src->dirs.dirs_len, &dst->dirs.dirs_val,
                            &dst->dirs.dirs_len);
}

template <typename P, typename S, typename D>
int ndmp_fh_add_node(const S* src, D* dst) {
  return ndmp_fh_entries<P>(src->nodes.nodes_val, src->nodes.nodes_len, &dst->nodes.nodes_val,
                            &dst->nodes.nodes_len);
}

#endif
