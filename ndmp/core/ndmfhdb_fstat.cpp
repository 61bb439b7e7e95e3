// The attribute text of an index line, written and read.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ndmp/core/ndmfhdb.h"

namespace {

// Rows end at the one whose letter is '\0'; both look-ups stop there.
struct File_Type_Letter {
  ndmp9_file_type type;
  char letter;
};

const File_Type_Letter file_type_letters[] = {
    {NDMP9_FILE_DIR, 'd'},   {NDMP9_FILE_FIFO, 'p'},  {NDMP9_FILE_CSPEC, 'c'},
    {NDMP9_FILE_BSPEC, 'b'}, {NDMP9_FILE_REG, '-'},   {NDMP9_FILE_SLINK, 'l'},
    {NDMP9_FILE_SOCK, 's'},  {NDMP9_FILE_REGISTRY, 'R'}, {NDMP9_FILE_OTHER, 'o'},
    {static_cast<ndmp9_file_type>(-1), '\0'},
};

char letter_of(ndmp9_file_type type) {
  for (const File_Type_Letter* row = file_type_letters; row->letter; row++)
    if (row->type == type) return row->letter;
  // '?' is in no row, so type_of rejects it and reading the text back gives -15.
  return '?';
}

bool type_of(char letter, ndmp9_file_type* type) {
  for (const File_Type_Letter* row = file_type_letters; row->letter; row++)
    if (row->letter == letter) {
      *type = row->type;
      return true;
    }
  return false;
}

// Appends to out, never past NDMFHDB_FSTAT_TEXT_SIZE.
template <typename... Args>
void append(char* out, const char* fmt, Args... args) {
  size_t used = strlen(out);
  // The room left bounds each write, so fields that no longer fit are cut and the text stays
  // terminated.
  snprintf(out + used, NDMFHDB_FSTAT_TEXT_SIZE - used, fmt, args...);
}

// A number that must start right here (no blank, at most a sign); 0 or -11.
int read_number(const char** p, int base, unsigned long long* value) {
  const char* s = *p;
  // A leading minus is accepted; strtoull negates in unsigned arithmetic, so "-1" reads as the
  // largest value.
  if (!(s[0] >= '0' && s[0] <= '9') && !(s[0] == '-' && s[1] >= '0' && s[1] <= '9')) return -11;
  char* end;
  errno = 0;
  *value = strtoull(s, &end, base);
  if (errno != 0) return -11;
  *p = end;
  return 0;
}

template <typename V>
int read_valid(const char** p, int base, V* field) {
  unsigned long long value;
  if (read_number(p, base, &value) < 0) return -11;
  field->value = value;
  field->valid = NDMP9_VALIDITY_VALID;
  return 0;
}

// One token at *p, which names a field by its first letters.
int read_token(const char** p, ndmp9_file_stat* fstat) {
  // The token's first letter is consumed before the switch, so each case starts at the following
  // character.
  char c = *(*p)++;
  switch (c) {
    case 'f': {
      char letter = **p;
      if (letter == '\0' || !type_of(letter, &fstat->ftype)) {
        fstat->ftype = NDMP9_FILE_OTHER;
        return -15;
      }
      (*p)++;
      return 0;
    }
    case 'm': return read_valid(p, 8, &fstat->mode);
    case 'u': return read_valid(p, 0, &fstat->uid);
    case 'g': return read_valid(p, 0, &fstat->gid);
    case 's': return read_valid(p, 0, &fstat->size);
    // Links, node and the "ta" and "tc" times are read, though ndm_fstat_to_str never writes them.
    case 'l': return read_valid(p, 0, &fstat->links);
    case 'i': return read_valid(p, 0, &fstat->node);
    case '@': return read_valid(p, 0, &fstat->fh_info);
    case 't':
      // The second letter of a 't' token is consumed even when it is unknown.
      switch (*(*p)++) {
        case 'm': return read_valid(p, 0, &fstat->mtime);
        case 'a': return read_valid(p, 0, &fstat->atime);
        case 'c': return read_valid(p, 0, &fstat->ctime);
      }
      return -13;
  }
  return -13;
}

}  // namespace

char* ndm_fstat_to_str(const ndmp9_file_stat* fstat, char* out) {
  out[0] = 'f';
  out[1] = letter_of(fstat->ftype);
  out[2] = '\0';
  // Only the permission bits are written, padded to four octal digits; a mode of 0100644 gives "
  // m0644".
  if (fstat->mode.valid) append(out, " m%04lo", fstat->mode.value & 07777);
  if (fstat->uid.valid) append(out, " u%ld", static_cast<long>(fstat->uid.value));
  if (fstat->gid.valid) append(out, " g%ld", static_cast<long>(fstat->gid.value));
  if (fstat->size.valid && (fstat->ftype == NDMP9_FILE_REG || fstat->ftype == NDMP9_FILE_SLINK))
    append(out, " s%llu", static_cast<unsigned long long>(fstat->size.value));
  if (fstat->mtime.valid) append(out, " tm%lu", fstat->mtime.value);
  if (fstat->fh_info.valid) append(out, " @%lld", static_cast<long long>(fstat->fh_info.value));
  return out;
}

int ndm_fstat_from_str(ndmp9_file_stat* fstat, const char* text) {
  // The record is zeroed first, so any field absent from the text stays invalid.
  memset(fstat, 0, sizeof *fstat);
  const char* p = text;
  for (;;) {
    while (*p == ' ') p++;
    if (*p == '\0') return 0;
    int rc = read_token(&p, fstat);
    if (rc < 0) return rc;
    // A token must be followed by a blank or the end; "u12x" gives -11.
    if (*p != ' ' && *p != '\0') return -11;
  }
}
