// File-history index lines: the writers that log them and the look-ups
// that read them back from a sorted index file.
#include "ndmp/core/ndmfhdb.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

typedef unsigned long long u_llong;

struct Line_Tag {
  char text[4];
  Line_Tag(int tagc, char kind) : text{static_cast<char>(tagc), 'H', kind, '\0'} {}
};

// A name too long for the line is logged cut, as the escape leaves it.
struct Escaped_Name {
  char text[NDMFHDB_NAME_SIZE];
  explicit Escaped_Name(const char* raw) { ndmcstr_from_str(raw ? raw : "", text, sizeof text); }
};

// Results of a search that mean only "no such line".
int found_or_not(int rc) { return rc == 0 || rc == -1 ? 0 : rc; }

// A decimal number that ends the line; -10 when characters follow it.
int read_last_number(const char* p, ndmp9_u_quad* value) {
  if (*p < '0' || *p > '9') return -10;
  char* end;
  errno = 0;
  u_llong v = strtoull(p, &end, 10);
  if (errno != 0 || *end != '\0') return -10;
  *value = v;
  return 1;
}

// The line whose beginning is the formatted key; the text after the key is
// left at *rest. 1 found, 0 not, negative for a damaged index.
template <typename... Args>
int find_line(FILE* fp, char (&line)[NDMFHDB_LINE_SIZE], const char** rest, const char* fmt,
              Args... args) {
  char key[NDMFHDB_LINE_SIZE];
  int len = snprintf(key, sizeof key, fmt, args...);
  if (len < 0 || static_cast<size_t>(len) >= sizeof key) return 0;  // no line is that long
  int rc = ndmbstf_first(fp, key, line, sizeof line);
  if (rc <= 0) return found_or_not(rc);
  *rest = line + len;
  return 1;
}

int read_fstat(const char* text, ndmp9_file_stat* fstat) {
  int rc = ndm_fstat_from_str(fstat, text);
  return rc < 0 ? rc : 1;
}

}  // namespace

int ndmfhdb_add_file(ndmlog* ixlog, int tagc, const char* raw_name, const ndmp9_file_stat* fstat) {
  Escaped_Name name(raw_name);
  char attrs[NDMFHDB_FSTAT_TEXT_SIZE];
  ndm_logf(ixlog, Line_Tag(tagc, 'f').text, 0, "%s UNIX %s", name.text,
           ndm_fstat_to_str(fstat, attrs));
  return 0;
}

int ndmfhdb_add_dir(ndmlog* ixlog, int tagc, const char* raw_name, ndmp9_u_quad dir_node,
                    ndmp9_u_quad node) {
  Escaped_Name name(raw_name);
  ndm_logf(ixlog, Line_Tag(tagc, 'd').text, 0, "%llu %s UNIX %llu", u_llong(dir_node), name.text,
           u_llong(node));
  return 0;
}

int ndmfhdb_add_node(ndmlog* ixlog, int tagc, ndmp9_u_quad node, const ndmp9_file_stat* fstat) {
  char attrs[NDMFHDB_FSTAT_TEXT_SIZE];
  ndm_logf(ixlog, Line_Tag(tagc, 'n').text, 0, "%llu UNIX %s", u_llong(node),
           ndm_fstat_to_str(fstat, attrs));
  return 0;
}

int ndmfhdb_add_dir_node_root(ndmlog* ixlog, int tagc, ndmp9_u_quad root_node) {
  ndm_logf(ixlog, Line_Tag(tagc, 'r').text, 0, "%llu", u_llong(root_node));
  return 0;
}

// An index with directory and node lines has a root line; one with file
// lines only is rooted at the node of "/".
int ndmfhdb_open(FILE* fp, ndmfhdb* fhcb) {
  memset(fhcb, 0, sizeof *fhcb);
  fhcb->fp = fp;
  char line[NDMFHDB_LINE_SIZE];
  const char* rest;
  if (find_line(fp, line, &rest, "DHr ") > 0 && read_last_number(rest, &fhcb->root_node) > 0) {
    fhcb->use_dir_node = 1;
    return 0;
  }
  ndmp9_file_stat fstat;
  if (ndmfhdb_file_lookup(fhcb, "/", &fstat) > 0) {
    if (fstat.node.valid) fhcb->root_node = fstat.node.value;
    return 0;
  }
  return -1;
}

int ndmfhdb_lookup(ndmfhdb* fhcb, const char* path, ndmp9_file_stat* fstat) {
  if (path == nullptr) return 0;
  if (fhcb->use_dir_node) return ndmfhdb_dir_node_lookup(fhcb, path, fstat);
  return ndmfhdb_file_lookup(fhcb, path, fstat);
}

// From the root down, one directory line per component of the path, then
// the node line of the last.
int ndmfhdb_dir_node_lookup(ndmfhdb* fhcb, const char* path, ndmp9_file_stat* fstat) {
  char line[NDMFHDB_LINE_SIZE];
  const char* rest;
  ndmp9_u_quad node = fhcb->root_node;
  for (const char* p = path; *p;) {
    if (*p == '/') {
      p++;
      continue;
    }
    size_t len = strcspn(p, "/");
    char component[NDMFHDB_NAME_SIZE], name[NDMFHDB_NAME_SIZE];
    // A component longer than any the writers keep cannot be in the index.
    if (len >= sizeof component) return 0;
    memcpy(component, p, len);
    component[len] = '\0';
    p += len;
    if (ndmcstr_from_str(component, name, sizeof name) < 0) return 0;
    int rc = find_line(fhcb->fp, line, &rest, "DHd %llu %s UNIX ", u_llong(node), name);
    if (rc <= 0) return rc;
    rc = read_last_number(rest, &node);
    if (rc < 0) return rc;
  }
  int rc = find_line(fhcb->fp, line, &rest, "DHn %llu UNIX ", u_llong(node));
  return rc <= 0 ? rc : read_fstat(rest, fstat);
}

int ndmfhdb_file_lookup(ndmfhdb* fhcb, const char* path, ndmp9_file_stat* fstat) {
  char name[NDMFHDB_NAME_SIZE];
  if (ndmcstr_from_str(path, name, sizeof name) < 0) return 0;
  char line[NDMFHDB_LINE_SIZE];
  const char* rest;
  int rc = find_line(fhcb->fp, line, &rest, "DHf %s UNIX ", name);
  return rc <= 0 ? rc : read_fstat(rest, fstat);
}

int ndmfhdb_add_fh_info_to_nlist(FILE* fp, ndmp9_name* nlist, int n_nlist) {
  ndmfhdb fhcb;
  if (ndmfhdb_open(fp, &fhcb) != 0) return -31;
  int n_found = 0;
  for (int i = 0; i < n_nlist; i++) {
    ndmp9_file_stat fstat;
    if (ndmfhdb_lookup(&fhcb, nlist[i].original_path, &fstat) > 0 && fstat.fh_info.valid) {
      nlist[i].fh_info.value = fstat.fh_info.value;
      nlist[i].fh_info.valid = NDMP9_VALIDITY_VALID;
      n_found++;
    }
  }
  return n_found;
}
