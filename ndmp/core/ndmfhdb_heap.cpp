/*
 * Hands out space from a caller's area in two directions: entries of one fixed size grow upward
 * from the first 8-byte boundary and items grow downward from the last, and the area is full when
 * the two meet. commission sets the bounds and empties it. The first prepare after a reset fixes
 * the entry type and size, and later ones check that a batch fits. add_entry and add_item then
 * take the space, and get_table reports the entries counted from the table's start.
 */
#include "ndmp/core/ndmfhdb_heap.h"

#include <stdint.h>
#include <string.h>

namespace {

const uintptr_t ALIGN = 8;
// Kept free beyond what prepare is told, for the rounding of items.
const unsigned long long SLACK = 32;

size_t room(const ndmfhheap* fhh) {
  return static_cast<size_t>(fhh->allocated_item - fhh->allocated_entry);
}

}  // namespace

int ndmfhh_initialize(ndmfhheap* fhh) {
  memset(fhh, 0, sizeof *fhh);
  return 0;
}

int ndmfhh_commission(ndmfhheap* fhh, void* heap, unsigned size) {
  fhh->heap_base = static_cast<char*>(heap);
  fhh->heap_size = size;
  fhh->heap_end = fhh->heap_base + size;
  uintptr_t base = reinterpret_cast<uintptr_t>(fhh->heap_base);
  uintptr_t end = reinterpret_cast<uintptr_t>(fhh->heap_end);
  // Rounding up; for example, a base at 0x1003 gives a top at 0x1008, and an end at 0x2005 gives a
  // bottom at 0x2000.
  uintptr_t top = (base + ALIGN - 1) & ~(ALIGN - 1);
  uintptr_t bot = end & ~(ALIGN - 1);
  if (bot < top) bot = top;  // an area too small for one aligned byte
  fhh->heap_top = fhh->heap_base + (top - base);
  fhh->heap_bot = fhh->heap_base + (bot - base);
  return ndmfhh_reset(fhh);
}

int ndmfhh_reset(ndmfhheap* fhh) {
  fhh->fhtype = 0;
  fhh->entry_size = 0;
  fhh->table = fhh->heap_top;
  fhh->allocated_entry = fhh->heap_top;
  fhh->allocated_item = fhh->heap_bot;
  return 0;
}

int ndmfhh_prepare(ndmfhheap* fhh, int fhtype, int entry_size, unsigned n_item,
                   unsigned total_size_of_items) {
  if (fhh->heap_base == nullptr) return -3;
  if (entry_size <= 0) return -4;
  // With no entries held yet, this call sets the type and entry size that later calls must match.
  if (fhh->allocated_entry == fhh->table) {
    fhh->fhtype = fhtype;
    fhh->entry_size = entry_size;
  } else {
    if (fhh->fhtype != fhtype) return -2;
    if (fhh->entry_size != entry_size) return -4;
  }
  // Each item is counted at 8 extra bytes for its rounding; an entry of 16 with 3 items of 10
  // bytes needs 16 + 30 + 24 + 32 = 102.
  unsigned long long need = static_cast<unsigned long long>(entry_size) + total_size_of_items +
                            ALIGN * static_cast<unsigned long long>(n_item) + SLACK;
  return need > room(fhh) ? -1 : 0;
}

void* ndmfhh_add_entry(ndmfhheap* fhh) {
  // A zero entry_size means prepare has not set one since the last reset.
  if (fhh->entry_size <= 0 || room(fhh) < static_cast<size_t>(fhh->entry_size)) return nullptr;
  char* entry = fhh->allocated_entry;
  fhh->allocated_entry += fhh->entry_size;
  return entry;
}

void* ndmfhh_add_item(ndmfhheap* fhh, unsigned size) {
  // Rounded up to a multiple of 8; a size of 13 takes 16, and a size of 0 returns the current
  // lowest item without moving.
  size_t rounded = (static_cast<size_t>(size) + ALIGN - 1) & ~static_cast<size_t>(ALIGN - 1);
  if (rounded > room(fhh)) return nullptr;
  fhh->allocated_item -= rounded;
  return fhh->allocated_item;
}

void* ndmfhh_save_item(ndmfhheap* fhh, const void* item, unsigned size) {
  void* p = ndmfhh_add_item(fhh, size);
  if (p != nullptr && size > 0) memcpy(p, item, size);
  return p;
}

int ndmfhh_get_table(ndmfhheap* fhh, int* fhtype_p, void** table_p, unsigned* n_entry_p) {
  *fhtype_p = fhh->fhtype;
  *table_p = fhh->table;
  *n_entry_p = fhh->entry_size > 0
                   ? static_cast<unsigned>((fhh->allocated_entry - fhh->table) / fhh->entry_size)
                   : 0;
  return 0;
}
