// Absent numbers, strings and arrays as every translator converts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ndmp/core/ndmp_translate_convert.h"

namespace {

const u_long absent_long = 0xFFFFFFFFul;
// All 64 bits set: the absent marker for 64-bit values.
const ndmp9_u_quad absent_quad = ~ndmp9_u_quad(0);

// Only the all-ones word means absent; 0xFFFFFFFE and 0 are valid. The value is copied in every
// case, the marker included.
TEST(ValidityConversion, WireLongToVersion9) {
  const struct {
    u_long wire;
    ndmp9_validity valid;
  } cases[] = {
      {absent_long, NDMP9_VALIDITY_INVALID},
      {0xFFFFFFFEul, NDMP9_VALIDITY_VALID},
      {0, NDMP9_VALIDITY_VALID},
  };
  for (const auto& c : cases) {
    ndmp9_valid_u_long v{};
    EXPECT_EQ(convert_valid_u_long_to_9(&c.wire, &v), 0);
    EXPECT_EQ(v.valid, c.valid) << std::hex << c.wire;
    EXPECT_EQ(v.value, c.wire);
  }
}

TEST(ValidityConversion, Version9LongToWire) {
  // Any validity but INVALID sends the value.
  const struct {
    ndmp9_validity valid;
    u_long value;
    u_long wire;
  } cases[] = {
      {NDMP9_VALIDITY_VALID, 7, 7},
      {NDMP9_VALIDITY_INVALID, 7, absent_long},
      {NDMP9_VALIDITY_MAYBE_INVALID, 7, 7},
      {NDMP9_VALIDITY_MAYBE_VALID, 0xFFFFFFFEul, 0xFFFFFFFEul},
  };
  for (const auto& c : cases) {
    ndmp9_valid_u_long v{c.valid, c.value};
    // Starts at 1, which no row expects, so each row shows that the function wrote the field.
    u_long wire = 1;
    EXPECT_EQ(convert_valid_u_long_from_9(&v, &wire), 0);
    EXPECT_EQ(wire, c.wire) << "validity " << c.valid;
  }
  ndmp9_valid_u_long v{NDMP9_VALIDITY_VALID, 3};
  // Marking a field invalid also sets its value to the marker, so a later send of the plain value
  // still reads as absent.
  EXPECT_EQ(convert_invalid_u_long_9(&v), 0);
  EXPECT_EQ(v.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v.value, absent_long);
}

TEST(ValidityConversion, Quads) {
  const struct {
    ndmp9_u_quad wire;
    ndmp9_validity valid;
  } cases[] = {
      {absent_quad, NDMP9_VALIDITY_INVALID},
      {absent_quad - 1, NDMP9_VALIDITY_VALID},
      // Only all 64 bits mark an absent 64-bit value.
      {0xFFFFFFFFull, NDMP9_VALIDITY_VALID},
  };
  for (const auto& c : cases) {
    ndmp9_valid_u_quad v{};
    EXPECT_EQ(convert_valid_u_quad_to_9(&c.wire, &v), 0);
    EXPECT_EQ(v.valid, c.valid) << std::hex << c.wire;
    EXPECT_EQ(v.value, c.wire);
    ndmp9_u_quad back = 0;
    // Round trip: because the value keeps the marker, the original wire number comes back for
    // every row, the absent one included.
    convert_valid_u_quad_from_9(&v, &back);
    EXPECT_EQ(back, c.wire);
  }
  ndmp9_valid_u_quad maybe{NDMP9_VALIDITY_MAYBE_INVALID, 9};
  ndmp9_u_quad wire = 0;
  convert_valid_u_quad_from_9(&maybe, &wire);
  EXPECT_EQ(wire, 9u);
  // The strict form sends the value only when the validity is exactly VALID. MAYBE_INVALID, sent
  // as 9 by the call just above, gives the marker here.
  EXPECT_EQ(convert_exactly_valid_u_quad_from_9(&maybe), absent_quad);
  maybe.valid = NDMP9_VALIDITY_VALID;
  EXPECT_EQ(convert_exactly_valid_u_quad_from_9(&maybe), 9u);
  EXPECT_EQ(convert_invalid_u_quad_9(&maybe), 0);
  EXPECT_EQ(maybe.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(maybe.value, absent_quad);
}

TEST(StringConversion, CopiesAndPieces) {
  // A non-null bogus start value shows that a null source writes null instead of leaving out as it
  // was.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(convert_strdup(nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);

  const char* src = "abc";
  EXPECT_EQ(convert_strdup(src, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, src);
  EXPECT_STREQ(out, "abc");
  free(out);

  // Takes the first 8 characters, so "/restore/a" becomes a terminated "/restore".
  EXPECT_EQ(convert_strndup("/restore/a", 8, &out), 0);
  EXPECT_STREQ(out, "/restore");
  free(out);

  // A null middle piece adds nothing: "/r" and "x" give "/rx".
  EXPECT_EQ(convert_strcat3("/r", nullptr, "x", &out), 0);
  EXPECT_STREQ(out, "/rx");
  free(out);

  // Two 5000-character pieces around "/" give 10001 characters, so the length must be computed
  // from the pieces.
  std::string longer(5000, 'p');
  EXPECT_EQ(convert_strcat3(longer.c_str(), "/", longer.c_str(), &out), 0);
  EXPECT_EQ(std::string(out), longer + "/" + longer);
  free(out);
}

// An allocator that always fails.
void* no_memory(size_t) { return nullptr; }

TEST(StringConversion, FailedCopyLeavesNull) {
  // The allocator is set back to malloc right after the call and before any check, so later tests
  // allocate normally.
  ndmp_translate_allocator = no_memory;
  char* out = reinterpret_cast<char*>(1);
  int rc = convert_strdup("abc", &out);
  ndmp_translate_allocator = malloc;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, nullptr);
}

TEST(ArrayConversion, EmptyArrayAllocatesNothing) {
  ndmp_translate_allocator = no_memory;
  ndmp9_pval* val = reinterpret_cast<ndmp9_pval*>(1);
  u_int len = 5;
  // With count 0 the failing allocator is never needed and the call returns 0. With count 2 the
  // allocation fails.
  int rc = ndmp_translate_array(0, &val, &len);
  int failed = ndmp_translate_array(2, &val, &len);
  ndmp_translate_allocator = malloc;
  EXPECT_EQ(rc, 0);
  // A failed array leaves neither elements nor a count behind.
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(val, nullptr);
  EXPECT_EQ(len, 0u);
}

}  // namespace
