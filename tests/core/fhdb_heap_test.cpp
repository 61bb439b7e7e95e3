// The batch buffer of file-history entries: entries grow up, items grow
// down, and neither ever leaves the caller's area.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ndmp/core/ndmfhdb_heap.h"

namespace {

// One batch entry as this test lays it out: a node number, and a pointer to its name, which is
// saved as an item in the same area.
struct Entry {
  uint64_t node;
  const char* name;
};

// An area with guard bytes on both sides, misaligned on purpose.
struct Area {
  // The area is 288 bytes. It starts at offset 19, which is not a multiple of 8, and runs 250
  // bytes to offset 269. That leaves 19 guard bytes before it and 19 after.
  char bytes[16 + 256 + 16];
  char* start() { return bytes + 16 + 3; }
  static constexpr unsigned size = 250;
  Area() { memset(bytes, 'G', sizeof bytes); }
  // True only if every byte outside [start, start + size) still holds the 'G' set by the
  // constructor, so the heap wrote nothing past either end.
  bool guards_intact() {
    for (char* p = bytes; p < start(); p++)
      if (*p != 'G') return false;
    for (char* p = start() + size; p < bytes + sizeof bytes; p++)
      if (*p != 'G') return false;
    return true;
  }
};

TEST(FhdbHeap, WithoutAnArea) {
  ndmfhheap h;
  ndmfhh_initialize(&h);
  // Before ndmfhh_commission gives the heap an area, prepare reports -3 and add_entry returns
  // null.
  EXPECT_EQ(ndmfhh_prepare(&h, 1, sizeof(Entry), 1, 8), -3);
  EXPECT_EQ(ndmfhh_add_entry(&h), nullptr);
}

TEST(FhdbHeap, EntriesAndItemsUntilFull) {
  Area area;
  ndmfhheap h;
  ndmfhh_initialize(&h);
  ndmfhh_commission(&h, area.start(), Area::size);
  // Commissioning rounds both ends inward to multiples of 8 while staying inside the caller's
  // bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.heap_top) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.heap_bot) % 8, 0u);
  EXPECT_GE(h.heap_top, area.start());
  EXPECT_LE(h.heap_bot, area.start() + Area::size);

  int added = 0;
  // Fills the heap one entry and one 5-byte name at a time. The loop ends at the first prepare
  // that does not return 0, when the entries growing up would meet the items growing down.
  while (ndmfhh_prepare(&h, 7, sizeof(Entry), 1, 5) == 0) {
    auto* e = static_cast<Entry*>(ndmfhh_add_entry(&h));
    ASSERT_NE(e, nullptr);
    char* name = static_cast<char*>(ndmfhh_save_item(&h, "name", 5));
    ASSERT_NE(name, nullptr);
    // Items stay 8-aligned even when their sizes are odd, like the 5 bytes here.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(name) % 8, 0u);
    *e = {static_cast<uint64_t>(added), name};
    added++;
  }
  EXPECT_GT(added, 0);
  EXPECT_TRUE(area.guards_intact());

  int type = 0;
  void* table = nullptr;
  unsigned n = 0;
  ndmfhh_get_table(&h, &type, &table, &n);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(n, static_cast<unsigned>(added));
  auto* entries = static_cast<Entry*>(table);
  // The table keeps entries in the order they were added, so the last one holds node n - 1.
  EXPECT_EQ(entries[n - 1].node, n - 1);
  EXPECT_STREQ(entries[0].name, "name");

  // Another type or entry size cannot join the entries held.
  EXPECT_EQ(ndmfhh_prepare(&h, 8, sizeof(Entry), 0, 0), -2);
  // -2 is for a different type and -4 for a different entry size, while entries are held.
  EXPECT_EQ(ndmfhh_prepare(&h, 7, sizeof(Entry) + 8, 0, 0), -4);
  // An item larger than the space left gives null rather than overrunning the entries.
  EXPECT_EQ(ndmfhh_add_item(&h, 1000), nullptr);

  // After reset, the table is empty and any type and entry size may start again.
  ndmfhh_reset(&h);
  EXPECT_EQ(ndmfhh_prepare(&h, 8, 16, 0, 0), 0);
  ndmfhh_get_table(&h, &type, &table, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(type, 8);
}

}  // namespace
