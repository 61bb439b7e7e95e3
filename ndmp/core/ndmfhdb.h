/*
 * File-history index lines. Each file, directory entry and node that a data
 * service reports becomes one text line of an index, logged through the
 * job's index log with a three-character tag: the caller's tag character,
 * 'H', and the kind ('f' file, 'd' directory entry, 'n' node, 'r' root). An
 * index file holds the lines "<tag> <text>" sorted by byte value, and the
 * reading side finds a file's attributes in it by binary search.
 */
#ifndef NDMFHDB_H
#define NDMFHDB_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "ndmp/core/ndmlog.h"
#include "ndmp/core/ndmp9_xdr.h"

/* Room for an escaped name in a line, its terminator included. */
#define NDMFHDB_NAME_SIZE 1024
/* Room for the attribute text of any statistics, its terminator included. */
#define NDMFHDB_FSTAT_TEXT_SIZE 128
/* The line buffer of the look-ups; longer lines are cut. */
#define NDMFHDB_LINE_SIZE 2048

/* Writers. They log one line each and return 0. A name whose escaped form
 * does not fit the line is cut after the last whole character that does. */
int ndmfhdb_add_file(struct ndmlog *ixlog, int tagc, const char *raw_name,
                     const ndmp9_file_stat *fstat);
int ndmfhdb_add_dir(struct ndmlog *ixlog, int tagc, const char *raw_name, ndmp9_u_quad dir_node,
                    ndmp9_u_quad node);
int ndmfhdb_add_node(struct ndmlog *ixlog, int tagc, ndmp9_u_quad node,
                     const ndmp9_file_stat *fstat);
int ndmfhdb_add_dir_node_root(struct ndmlog *ixlog, int tagc, ndmp9_u_quad root_node);

/* A name as one blank-free token: '!' to '$' and '&' to '~' stand for
 * themselves, every other byte is '%' and two upper-case hex digits. The
 * length, or -1 when the whole does not fit in size - 1 characters; either
 * way dst holds terminated text of whole characters only (when size > 0). */
int ndmcstr_from_str(const char *src, char *dst, size_t size);

/* The reverse, taking hex digits of either case. The length, -2 for a bad
 * digit or an escaped NUL ("%00"), -1 when the result does not fit; dst is
 * always terminated. */
int ndmcstr_to_str(const char *src, char *dst, size_t size);

/* Attribute text: "f" and a type letter, then " m" mode (octal), " u" uid,
 * " g" gid, " s" size (regular files and links), " tm" modification time and
 * " @" file-history position, each when valid. `out` has room for
 * NDMFHDB_FSTAT_TEXT_SIZE bytes; returns out. */
char *ndm_fstat_to_str(const ndmp9_file_stat *fstat, char *out);

/* Reads attribute text into a zeroed record, each field read valid: 0, or
 * -15 for an unknown type letter, -13 for an unknown token, -11 for a token
 * not followed by a blank or the end. */
int ndm_fstat_from_str(ndmp9_file_stat *fstat, const char *text);

/* Search of a text file sorted by byte value. The lines found are left in
 * buf without their newline, cut to size - 2 characters. */
int ndmbstf_first(FILE *fp, const char *key, char *buf, unsigned size);
/* The first line that begins with key, from the first line that starts at
 * or after `lower`, bisecting while more than 2048 bytes lie between the
 * bounds (`upper` 0: the file size). Its length; 0 when a line that sorts
 * after the key comes first; -1 at end of file; -2 for a last line without
 * newline or a lower bound in the last line; -3 when the file size cannot
 * be found; -4 when seeking fails. */
int ndmbstf_first_with_bounds(FILE *fp, const char *key, char *buf, unsigned size, off_t lower,
                              off_t upper);
/* The next line: its length when it begins with key, else 0; -1 at end of
 * file, -2 for a last line without newline. */
int ndmbstf_next(FILE *fp, const char *key, char *buf, unsigned size);
/* One line: its length as kept, -1 at end of file with nothing read, -2
 * when the file ends inside a line. */
int ndmbstf_getline(FILE *fp, char *buf, unsigned size);
/* Seeks to *off and on to just after the next newline, advancing *off: 0,
 * -1 when the file ends first, -2 when seeking fails. */
int ndmbstf_seek_and_align(FILE *fp, off_t *off);
/* 0 when key is a prefix of line, else the difference of the first
 * differing bytes. */
int ndmbstf_compare(const char *key, const char *line);
int ndmbstf_match(const char *key, const char *line);

/* An open index: whether it has directory and node lines, and the node of
 * its root directory. */
struct ndmfhdb {
  FILE *fp;
  int use_dir_node;
  ndmp9_u_quad root_node;
};

/* Look-ups, keyed with the tag character 'D': 1 found (fstat filled), 0 not
 * found, negative for a damaged index (-10: characters after a number). */
int ndmfhdb_open(FILE *fp, struct ndmfhdb *fhcb); /* 0, or -1 without a root */
int ndmfhdb_lookup(struct ndmfhdb *fhcb, const char *path, ndmp9_file_stat *fstat);
int ndmfhdb_dir_node_lookup(struct ndmfhdb *fhcb, const char *path, ndmp9_file_stat *fstat);
int ndmfhdb_file_lookup(struct ndmfhdb *fhcb, const char *path, ndmp9_file_stat *fstat);

/* Sets the file-history position of each name whose original path the index
 * knows with one; how many got one, or -31 when the index has no root. */
int ndmfhdb_add_fh_info_to_nlist(FILE *fp, ndmp9_name *nlist, int n_nlist);

#endif
