// The dump filer's bookkeeping and its image, without a wire: the bases
// its dates give, what recovered images make of the restored state, and
// which bytes an image must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/dump_filer.h"
#include "support/dump_image.h"
#include "support/row_name.h"

namespace {

using test::Dump_Filer;
using test::Dump_Header;
using test::Dump_Image;

const char* const VOLUME = "/vol/a";

struct Backup_Step {
  uint64_t changes;  // made before the backup
  int level;
  bool update;
  uint64_t base;  // what the backup holds: changes after base up to upto
  uint64_t upto;
};

struct Dates_Case {
  const char* name;
  std::vector<Backup_Step> steps;
};

void PrintTo(const Dates_Case& c, std::ostream* os) { *os << c.name; }

class Dump_Dates : public ::testing::TestWithParam<Dates_Case> {};

TEST_P(Dump_Dates, BackupsHoldTheChangesAfterTheLatestLowerDate) {
  Dump_Filer filer;
  uint64_t dates[test::DUMP_LEVELS] = {};
  for (size_t i = 0; i < GetParam().steps.size(); i++) {
    const Backup_Step& step = GetParam().steps[i];
    SCOPED_TRACE("backup " + std::to_string(i) + " at level " + std::to_string(step.level));
    filer.make_changes(VOLUME, step.changes);
    const Dump_Header h = filer.backup(VOLUME, step.level, 4096);
    EXPECT_EQ(h.base, step.base);
    EXPECT_EQ(h.upto, step.upto);
    EXPECT_EQ(h.level, step.level);
    EXPECT_EQ(h.fs_hash, test::dump_fs_hash(VOLUME));
    if (step.update) {
      filer.set_date(VOLUME, h);
      dates[step.level] = h.upto;
    }
    for (int level = 0; level < test::DUMP_LEVELS; level++) EXPECT_EQ(filer.date(VOLUME, level), dates[level]);
  }
  // Another file system has a clock and dates of its own.
  EXPECT_EQ(filer.changes("/vol/b"), 0u);
  EXPECT_EQ(filer.backup("/vol/b", 1, 4096).upto, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Dump_Dates,
    ::testing::Values(
        Dates_Case{"full then incrementals", {{5, 0, true, 0, 5}, {3, 1, true, 5, 8}, {2, 2, true, 8, 10}}},
        // The second level 1 is cumulative: it holds everything since the
        // full, and the level 3 after it starts from its date, the latest.
        Dates_Case{"a cumulative level after a higher one",
                   {{5, 0, true, 0, 5}, {3, 1, true, 5, 8}, {2, 2, true, 8, 10}, {4, 1, true, 5, 14},
                    {1, 3, true, 14, 15}}},
        Dates_Case{"backups without update leave the dates",
                   {{5, 0, false, 0, 5}, {3, 1, true, 0, 8}, {2, 0, true, 0, 10}, {1, 1, false, 10, 11},
                    {1, 1, true, 10, 12}, {1, 2, true, 12, 13}}},
        Dates_Case{"a level skipped",
                   {{5, 0, true, 0, 5}, {3, 2, true, 5, 8}, {2, 1, true, 5, 10}, {1, 2, true, 10, 11}}},
        // The level 1 date from before the new full is older than it.
        Dates_Case{"a new full above older incrementals",
                   {{5, 0, true, 0, 5}, {3, 1, true, 5, 8}, {2, 0, true, 0, 10}, {1, 2, true, 10, 11}}},
        Dates_Case{"nothing changed", {{0, 0, true, 0, 0}, {0, 1, true, 0, 0}, {4, 1, true, 0, 4}}},
        Dates_Case{"a level 9 above every other",
                   {{2, 0, true, 0, 2}, {2, 8, true, 2, 4}, {2, 9, true, 4, 6}, {2, 9, true, 4, 8}}}),
    test::Row_Test_Name());

struct Restore_Step {
  bool reset;  // reset_restored() instead of an image
  int level;
  uint64_t base;
  uint64_t upto;
  const char* from = VOLUME;  // the file system the image came from
};

struct Restore_Case {
  const char* name;
  std::vector<Restore_Step> steps;
  test::Restored_State want;
};

void PrintTo(const Restore_Case& c, std::ostream* os) { *os << c.name; }

Restore_Step image(int level, uint64_t base, uint64_t upto, const char* from = VOLUME) {
  return Restore_Step{false, level, base, upto, from};
}
const Restore_Step RESET = {true, 0, 0, 0};

class Restored_Chain : public ::testing::TestWithParam<Restore_Case> {};

TEST_P(Restored_Chain, ImagesAddTheirChangesWhenTheyContinueTheState) {
  Dump_Filer filer;
  for (const Restore_Step& step : GetParam().steps) {
    if (step.reset) {
      filer.reset_restored();
      continue;
    }
    Dump_Header h;
    h.fs_hash = test::dump_fs_hash(step.from);
    h.level = step.level;
    h.change_bytes = 16;
    h.base = step.base;
    h.upto = step.upto;
    filer.recovered(VOLUME, h);
  }
  const test::Restored_State got = filer.restored(VOLUME);
  const test::Restored_State& want = GetParam().want;
  EXPECT_EQ(got.upto, want.upto);
  EXPECT_EQ(got.gap, want.gap);
  EXPECT_EQ(got.regressed, want.regressed);
  EXPECT_EQ(filer.restored("/vol/b").upto, 0u) << "only the recovers' file system is restored";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, Restored_Chain,
    ::testing::Values(
        Restore_Case{"a chain in order", {image(0, 0, 5), image(1, 5, 8), image(2, 8, 10)}, {10, false, false}},
        Restore_Case{"a cumulative over the incremental it replaces",
                     {image(0, 0, 5), image(1, 5, 8), image(1, 5, 12), image(2, 12, 13)},
                     {13, false, false}},
        Restore_Case{"an empty incremental", {image(0, 0, 5), image(1, 5, 5)}, {5, false, false}},
        Restore_Case{"an incremental alone", {image(1, 5, 8)}, {0, true, false}},
        // Base 0: it holds every change there is.
        Restore_Case{"an incremental with nothing below it", {image(1, 0, 8)}, {8, false, false}},
        Restore_Case{"an incremental missing between", {image(0, 0, 5), image(2, 8, 10)}, {5, true, false}},
        Restore_Case{"an empty incremental whose base was not restored",
                     {image(0, 0, 5), image(1, 8, 8)},
                     {5, true, false}},
        Restore_Case{"an older incremental after a newer one",
                     {image(0, 0, 5), image(1, 5, 8), image(2, 8, 10), image(1, 5, 8)},
                     {10, false, true}},
        Restore_Case{"a full replaces a broken state",
                     {image(0, 0, 5), image(2, 8, 10), image(0, 0, 12)},
                     {12, false, false}},
        Restore_Case{"an incremental of another file system",
                     {image(0, 0, 5), image(1, 5, 8, "/vol/b")},
                     {5, true, false}},
        // What an earlier restore brought back must not stand in for the
        // full this one lacks.
        Restore_Case{"a chain without its full after a reset",
                     {image(0, 0, 5), image(1, 5, 8), RESET, image(1, 5, 8)},
                     {0, true, false}}),
    test::Row_Test_Name());

Dump_Header header(int level, uint64_t base, uint64_t upto, uint32_t change_bytes = 100) {
  Dump_Header h;
  h.fs_hash = test::dump_fs_hash(VOLUME);
  h.level = level;
  h.change_bytes = change_bytes;
  h.base = base;
  h.upto = upto;
  return h;
}

std::vector<unsigned char> bytes_of(const Dump_Image& image) {
  std::vector<unsigned char> out(static_cast<size_t>(image.length()));
  image.fill(0, out.data(), out.size());
  return out;
}

// An image reads back as the header it was made of, one block per change;
// a change's block is the same in every image that holds it, and tells its
// change and file system apart from others.
TEST(Dump_Image_Test, ImagesSayWhichChangesTheyHold) {
  const Dump_Image cumulative(header(1, 2, 7));
  const std::vector<unsigned char> bytes = bytes_of(cumulative);
  ASSERT_EQ(bytes.size(), Dump_Image::HEADER_SIZE + 5 * 100u);
  Dump_Header h;
  std::string why;
  ASSERT_TRUE(Dump_Image::parse(bytes.data(), &h, &why)) << why;
  EXPECT_EQ(h.fs_hash, test::dump_fs_hash(VOLUME));
  EXPECT_EQ(h.level, 1);
  EXPECT_EQ(h.change_bytes, 100u);
  EXPECT_EQ(h.base, 2u);
  EXPECT_EQ(h.upto, 7u);
  EXPECT_TRUE(cumulative.matches(0, bytes.data(), bytes.size()));
  // Pieces of any size from anywhere match as well.
  for (size_t from : {size_t{0}, size_t{47}, size_t{48}, size_t{151}})
    EXPECT_TRUE(cumulative.matches(from, bytes.data() + from, bytes.size() - from)) << from;

  // Change 5: the third block of (2, 7] and the first of (4, 5].
  const std::vector<unsigned char> incremental = bytes_of(Dump_Image(header(2, 4, 5)));
  ASSERT_EQ(incremental.size(), Dump_Image::HEADER_SIZE + 100u);
  const size_t change5 = Dump_Image::HEADER_SIZE + 2 * 100;
  EXPECT_TRUE(std::equal(incremental.begin() + Dump_Image::HEADER_SIZE, incremental.end(), bytes.begin() + change5));
  const size_t change6 = change5 + 100;
  EXPECT_FALSE(std::equal(bytes.begin() + change5, bytes.begin() + change6, bytes.begin() + change6));
  Dump_Header other = header(2, 4, 5);
  other.fs_hash = test::dump_fs_hash("/vol/b");
  const std::vector<unsigned char> other_fs = bytes_of(Dump_Image(other));
  EXPECT_FALSE(std::equal(other_fs.begin() + Dump_Image::HEADER_SIZE, other_fs.end(),
                          incremental.begin() + Dump_Image::HEADER_SIZE));

  // A header alone when nothing changed.
  EXPECT_EQ(Dump_Image(header(1, 7, 7)).length(), uint64_t{Dump_Image::HEADER_SIZE});

  // Any byte wrong, or the image shifted, does not match.
  for (size_t at : {size_t{0}, size_t{47}, size_t{48}, change5 + 37, bytes.size() - 1}) {
    std::vector<unsigned char> damaged = bytes;
    damaged[at] ^= 0x10;
    EXPECT_FALSE(cumulative.matches(0, damaged.data(), damaged.size())) << at;
  }
  EXPECT_FALSE(cumulative.matches(Dump_Image::HEADER_SIZE + 1, bytes.data() + Dump_Image::HEADER_SIZE,
                                  bytes.size() - Dump_Image::HEADER_SIZE - 1));
}

struct Header_Case {
  const char* name;
  void (*damage)(std::vector<unsigned char>& bytes);  // of a header of level 1, base 2, upto 7
  const char* why;
};

void PrintTo(const Header_Case& c, std::ostream* os) { *os << c.name; }

// The header of `h`, its check word right.
void remake(std::vector<unsigned char>& bytes, const Dump_Header& h) {
  Dump_Image(h).fill(0, bytes.data(), Dump_Image::HEADER_SIZE);
}

class Dump_Header_Parse : public ::testing::TestWithParam<Header_Case> {};

TEST_P(Dump_Header_Parse, RefusesHeadersNoBackupWrites) {
  std::vector<unsigned char> bytes(Dump_Image::HEADER_SIZE);
  remake(bytes, header(1, 2, 7));
  GetParam().damage(bytes);
  Dump_Header h;
  std::string why;
  EXPECT_FALSE(Dump_Image::parse(bytes.data(), &h, &why));
  EXPECT_EQ(why, GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, Dump_Header_Parse,
    ::testing::Values(
        Header_Case{"another magic", [](std::vector<unsigned char>& b) { b[3] ^= 1; }, "no dump image"},
        Header_Case{"upto changed", [](std::vector<unsigned char>& b) { b[32] ^= 1; }, "damaged header"},
        Header_Case{"check word changed", [](std::vector<unsigned char>& b) { b[47] ^= 1; }, "damaged header"},
        Header_Case{"level 10", [](std::vector<unsigned char>& b) { remake(b, header(10, 2, 7)); }, "level 10"},
        Header_Case{"level 0 with a base", [](std::vector<unsigned char>& b) { remake(b, header(0, 2, 7)); },
                    "level 0 with base 2 and upto 7"},
        Header_Case{"base beyond upto", [](std::vector<unsigned char>& b) { remake(b, header(1, 8, 7)); },
                    "level 1 with base 8 and upto 7"},
        Header_Case{"empty change blocks", [](std::vector<unsigned char>& b) { remake(b, header(1, 2, 7, 0)); },
                    "change blocks of 0 bytes"},
        Header_Case{"change blocks too long",
                    [](std::vector<unsigned char>& b) { remake(b, header(1, 2, 7, Dump_Image::MAX_CHANGE_BYTES + 1)); },
                    "change blocks of 1048577 bytes"},
        Header_Case{"longer than a stream",
                    [](std::vector<unsigned char>& b) { remake(b, header(1, 0, UINT64_MAX / 4096 + 1, 4096)); },
                    "image longer than a stream can be"}),
    test::Row_Test_Name());

}  // namespace
