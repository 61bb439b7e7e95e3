/*
 * A batch buffer for file-history entries in an area the caller owns:
 * fixed-size entries of one type grow up from its start, the variable-size
 * items they point at (names and the like) grow down from its end.
 */
#ifndef NDMFHDB_HEAP_H
#define NDMFHDB_HEAP_H

struct ndmfhheap {
  int fhtype;
  int entry_size;
  char *table;           /* first entry */
  char *allocated_entry; /* just past the last entry */
  char *allocated_item;  /* the lowest item */
  char *heap_base;
  char *heap_end;
  unsigned heap_size;
  char *heap_top; /* first 8-byte boundary at or above the base */
  char *heap_bot; /* last 8-byte boundary at or below the end */
};

int ndmfhh_initialize(struct ndmfhheap *fhh);
int ndmfhh_commission(struct ndmfhheap *fhh, void *heap, unsigned size);
/* Drops every entry and item. */
int ndmfhh_reset(struct ndmfhheap *fhh);
/* Makes sure one more entry and n_item items of total_size_of_items bytes
 * fit: 0, -1 when they do not, -2 for another type or -4 another entry size
 * than the entries held, -3 without an area. */
int ndmfhh_prepare(struct ndmfhheap *fhh, int fhtype, int entry_size, unsigned n_item,
                   unsigned total_size_of_items);
/* Room for the next entry, or null. */
void *ndmfhh_add_entry(struct ndmfhheap *fhh);
/* Room for an item of `size` bytes (rounded up to 8), or null. */
void *ndmfhh_add_item(struct ndmfhheap *fhh, unsigned size);
/* A new item holding a copy of `item`, or null. */
void *ndmfhh_save_item(struct ndmfhheap *fhh, const void *item, unsigned size);
int ndmfhh_get_table(struct ndmfhheap *fhh, int *fhtype_p, void **table_p, unsigned *n_entry_p);

#endif
