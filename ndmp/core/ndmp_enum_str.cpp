/*
 * Names enumerated values by a linear search of tables that end at a null name, and parses names
 * back by exact comparison. A value without a row gets a hexadecimal fallback text in a per-thread
 * ring of eight slots, so up to eight unnamed values can be held at once on one thread. The macro
 * expansion builds a to_str and from_str pair over each listed table. The names chosen by version
 * at run time use one per-thread buffer per function, which the next fallback of that function on
 * the same thread overwrites.
 */
#include "ndmp/core/ndmp_enum_str.h"

#include <stdio.h>
#include <string.h>

namespace {

const unsigned FALLBACK_SLOTS = 8;  // a power of two: the rotation masks
const size_t FALLBACK_SIZE = 32;    // "?0xffffffff?" needs 13
const size_t VERSION_FALLBACK_SIZE = 40;

// Per thread: query handlers name values beside running jobs, and a text
// must not change under its reader until that reader made its line. The
// counter is unsigned so that its wrap is defined.
thread_local char fallback_slots[FALLBACK_SLOTS][FALLBACK_SIZE];
thread_local unsigned fallback_next;
thread_local char message_fallback[VERSION_FALLBACK_SIZE];
thread_local char error_fallback[VERSION_FALLBACK_SIZE];

}  // namespace

const char *ndmp_enum_to_str(int value, const ndmp_enum_str_table *table) {
  for (const ndmp_enum_str_table *row = table; row->name; ++row) {
    if (row->value == value) return row->name;
  }
  // The mask keeps the slot index in 0..7, so fallback_next 9 picks slot 1 and the ninth fallback
  // reuses the first slot. Since 2^32 is a multiple of 8, the counter's wrap does not break the
  // rotation.
  char *slot = fallback_slots[fallback_next++ & (FALLBACK_SLOTS - 1)];
  // The cast prints a negative value in two's complement, so -1 becomes "?0xffffffff?".
  snprintf(slot, FALLBACK_SIZE, "?0x%x?", static_cast<unsigned>(value));
  return slot;
}

// The first row with an equal name wins, and the comparison is case-sensitive. `name` must not be
// null, as strcmp requires.
int ndmp_enum_from_str(int *out, const char *name, const ndmp_enum_str_table *table) {
  for (const ndmp_enum_str_table *row = table; row->name; ++row) {
    if (strcmp(row->name, name) == 0) {
      *out = row->value;
      return 1;
    }
  }
  return 0;
}

#define NDMP_ENUM_STR_DEFINE(V, E)                                                             \
  const char *V##_##E##_to_str(int value) { return ndmp_enum_to_str(value, V##_##E##_table); } \
  int V##_##E##_from_str(int *out, const char *name) {                                         \
    return ndmp_enum_from_str(out, name, V##_##E##_table);                                     \
  }
// Defines one to_str and one from_str for each table in NDMP_ENUM_STR_TABLES.
NDMP_ENUM_STR_TABLES(NDMP_ENUM_STR_DEFINE)

const char *ndmp_message_to_str(int protocol_version, int message) {
  switch (protocol_version) {
    case 0:
      return ndmp0_message_to_str(message);
    case 2:
      return ndmp2_message_to_str(message);
    case 3:
      return ndmp3_message_to_str(message);
    case 4:
      return ndmp4_message_to_str(message);
  }
  // Versions 1, 9 and any others land here, so version 9 with message 0x100 gives "v9msg0x0100". A
  // second fallback on the same thread overwrites the first.
  snprintf(message_fallback, sizeof message_fallback, "v%dmsg0x%04x", protocol_version,
           static_cast<unsigned>(message));
  return message_fallback;
}

const char *ndmp_error_to_str(int protocol_version, int error) {
  switch (protocol_version) {
    case 0:
      return ndmp0_error_to_str(error);
    case 2:
      return ndmp2_error_to_str(error);
    case 3:
      return ndmp3_error_to_str(error);
    case 4:
      return ndmp4_error_to_str(error);
    // Only the error names have a version 9 table; messages do not.
    case 9:
      return ndmp9_error_to_str(error);
  }
  // Version 1 with error 5, for example, gives "v1-err5".
  snprintf(error_fallback, sizeof error_fallback, "v%d-err%d", protocol_version, error);
  return error_fallback;
}
