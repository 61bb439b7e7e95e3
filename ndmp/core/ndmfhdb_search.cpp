// Binary search for the first line with a given prefix in a text file
// sorted by byte value.
#include "ndmp/core/ndmfhdb.h"

namespace {

// Below this distance between the bounds, reading on is cheaper than seeking.
const off_t BISECT_MIN = 2048;

// Positions fp at the first line that starts at or after `lower`, so that a
// line beginning exactly there (the file's first line, for 0) is examined.
int seek_first_line_from(FILE* fp, off_t lower) {
  if (lower == 0) return fseeko(fp, 0, SEEK_SET) == 0 ? 0 : -4;
  off_t off = lower - 1;
  switch (ndmbstf_seek_and_align(fp, &off)) {
    case 0: return 0;
    case -1: return -2;
  }
  return -4;
}

}  // namespace

int ndmbstf_first(FILE* fp, const char* key, char* buf, unsigned size) {
  return ndmbstf_first_with_bounds(fp, key, buf, size, 0, 0);
}

int ndmbstf_first_with_bounds(FILE* fp, const char* key, char* buf, unsigned size, off_t lower,
                              off_t upper) {
  if (upper == 0) {
    if (fseeko(fp, 0, SEEK_END) != 0) return -3;
    upper = ftello(fp);
    if (upper < 0) return -3;
  }

  // Every line that starts at or before a `lower` set here sorts before the
  // key, so the first match starts after it.
  while (upper - lower > BISECT_MIN) {
    off_t mid = lower + (upper - lower) / 2;
    off_t off = mid;
    int rc = ndmbstf_seek_and_align(fp, &off);
    if (rc == -2) return -4;
    if (rc < 0 || ndmbstf_getline(fp, buf, size) < 0) break;
    if (ndmbstf_compare(key, buf) <= 0)
      upper = mid;
    else
      lower = mid;
  }

  int rc = seek_first_line_from(fp, lower);
  if (rc < 0) return rc;
  for (;;) {
    int len = ndmbstf_getline(fp, buf, size);
    if (len < 0) return len;
    int cmp = ndmbstf_compare(key, buf);
    if (cmp == 0) return len;
    if (cmp < 0) return 0;
  }
}

int ndmbstf_next(FILE* fp, const char* key, char* buf, unsigned size) {
  int len = ndmbstf_getline(fp, buf, size);
  if (len < 0) return len;
  return ndmbstf_match(key, buf) ? len : 0;
}

int ndmbstf_getline(FILE* fp, char* buf, unsigned size) {
  unsigned keep = size >= 2 ? size - 2 : 0;
  unsigned kept = 0;
  bool any = false;
  for (;;) {
    int c = getc(fp);
    if (c == EOF) {
      if (size > 0) buf[kept] = '\0';
      return any ? -2 : -1;
    }
    any = true;
    if (c == '\n') break;
    if (kept < keep) buf[kept++] = static_cast<char>(c);
  }
  if (size > 0) buf[kept] = '\0';
  return static_cast<int>(kept);
}

int ndmbstf_seek_and_align(FILE* fp, off_t* off) {
  if (fseeko(fp, *off, SEEK_SET) != 0) return -2;
  for (;;) {
    int c = getc(fp);
    if (c == EOF) return -1;
    ++*off;
    if (c == '\n') return 0;
  }
}

int ndmbstf_compare(const char* key, const char* line) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  const unsigned char* l = reinterpret_cast<const unsigned char*>(line);
  for (; *k; k++, l++)
    if (*k != *l) return *k - *l;
  return 0;
}

int ndmbstf_match(const char* key, const char* line) { return ndmbstf_compare(key, line) == 0; }
