// Recover names between the three wire layouts and version 9.
#include <gtest/gtest.h>

#include <string>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "translated_body.h"

namespace {

using test::text;
using test::Translated;

// All ones is the absent marker for node and fh_info in the wire names.
const ndmp9_u_quad all_ones = ~ndmp9_u_quad(0);

// Version 3 sends a destination directory and a new name apart. With an empty new name, the
// original path is appended to the directory, giving "/restore//vol/a" for an absolute path. A
// non-empty new name is appended to both the original path and the directory. An empty directory
// leaves the other part standing alone.
TEST(RecoverNames, Version3ToVersion9) {
  const struct {
    const char* original_path;
    const char* destination_dir;
    const char* new_name;
    const char* want_original;
    const char* want_destination;
  } cases[] = {
      {"/vol/a", "/restore", "", "/vol/a", "/restore//vol/a"},
      {"/vol/a", "/restore", "b", "/vol/a/b", "/restore/b"},
      {"/vol/a", "", "", "/vol/a", "/vol/a"},
      {"/vol/a", "", "b", "/vol/a/b", "b"},
  };
  for (const auto& c : cases) {
    // other_name and node 12 are dropped, while fh_info 34 arrives valid.
    ndmp3_name wire{
        text(c.original_path), text(c.destination_dir), text(c.new_name), text("other"), 12, 34};
    Translated<ndmp9_name> v9(xdr_ndmp9_name);
    EXPECT_EQ(ndmp_3to9_name(&wire, &v9.v), 0);
    EXPECT_STREQ(v9->original_path, c.want_original);
    EXPECT_STREQ(v9->destination_path, c.want_destination);
    EXPECT_EQ(v9->fh_info.valid, NDMP9_VALIDITY_VALID);
    EXPECT_EQ(v9->fh_info.value, 34u);
  }
}

// Built paths are not cut short, however long.
TEST(RecoverNames, LongPathsAreKeptWhole) {
  // The joined destination is 3000 + 1 + 2000 = 5001 characters, and the check requires all of
  // them.
  std::string dir(3000, 'd'), name(2000, 'n');
  // An all-ones fh_info arrives as invalid.
  ndmp3_name v3{text("/o"), text(dir.c_str()), text(name.c_str()), text(""), 0, all_ones};
  Translated<ndmp9_name> from3(xdr_ndmp9_name);
  ASSERT_EQ(ndmp_3to9_name(&v3, &from3.v), 0);
  EXPECT_EQ(std::string(from3->destination_path), dir + "/" + name);
  EXPECT_EQ(from3->fh_info.valid, NDMP9_VALIDITY_INVALID);

  // Version 4 joins destination_path and name with the same single slash.
  ndmp4_name v4{text("/o"), text(dir.c_str()), text(name.c_str()), text(""), 0, 0};
  Translated<ndmp9_name> from4(xdr_ndmp9_name);
  ASSERT_EQ(ndmp_4to9_name(&v4, &from4.v), 0);
  EXPECT_EQ(std::string(from4->destination_path), dir + "/" + name);
}

// Splitting back, a destination that ends in the original path as whole components yields that
// ending's prefix as the directory and an empty new name. For example, "/restore/a" less "/a" is
// "/restore", and less "a" is "/restore/". Without such an ending, the directory is empty and the
// whole destination becomes the new name.
TEST(RecoverNames, Version9ToVersion3) {
  const struct {
    const char* original_path;
    const char* destination_path;
    const char* want_dir;
    const char* want_new_name;
  } cases[] = {
      {"/a", "/restore/a", "/restore", ""},
      {"/a", "/x", "", "/x"},
      {".", "/r", "/r", ""},
      {"/a", "/a", "", "/a"},
      {"a", "/restore/a", "/restore/", ""},
      // The ending must be a whole path component: /restore/x is no
      // directory of this restore.
      {"a", "/restore/xa", "", "/restore/xa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.original_path << " -> " << c.destination_path);
    // Version 9 has no other name or node, so the wire gets an empty other_name and an all-ones
    // node. The valid fh_info 77 passes through.
    ndmp9_name v9{text(c.original_path), text(c.destination_path), {NDMP9_VALIDITY_VALID, 77}};
    Translated<ndmp3_name> wire(xdr_ndmp3_name);
    EXPECT_EQ(ndmp_9to3_name(&v9, &wire.v), 0);
    EXPECT_STREQ(wire->original_path, c.original_path);
    EXPECT_STREQ(wire->destination_dir, c.want_dir);
    EXPECT_STREQ(wire->new_name, c.want_new_name);
    EXPECT_STREQ(wire->other_name, "");
    EXPECT_EQ(wire->node, all_ones);
    EXPECT_EQ(wire->fh_info, 77u);
  }
}

// The cases show the join rules: an empty directory with a name gives "/f", both empty give "",
// and an empty name gives the directory alone.
TEST(RecoverNames, Version4ToVersion9) {
  const struct {
    const char* destination_path;
    const char* name;
    const char* want;
  } cases[] = {
      {"", "f", "/f"},
      {"", "", ""},
      {"/r", "f", "/r/f"},
      {"/r", "", "/r"},
  };
  // An all-ones fh_info becomes invalid but keeps its all-ones value.
  for (const auto& c : cases) {
    ndmp4_name wire{text("/vol/f"), text(c.destination_path), text(c.name), text("o"), 5, all_ones};
    Translated<ndmp9_name> v9(xdr_ndmp9_name);
    EXPECT_EQ(ndmp_4to9_name(&wire, &v9.v), 0);
    EXPECT_STREQ(v9->original_path, "/vol/f");
    EXPECT_STREQ(v9->destination_path, c.want);
    EXPECT_EQ(v9->fh_info.valid, NDMP9_VALIDITY_INVALID);
    EXPECT_EQ(v9->fh_info.value, all_ones);
  }
}

TEST(RecoverNames, Version9ToVersion4And2) {
  // fh_info is only maybe valid, so version 4 receives all ones. Once it is marked VALID, version
  // 2 receives 8.
  ndmp9_name v9{text("/vol/f"), text("/r/f"), {NDMP9_VALIDITY_MAYBE_VALID, 8}};
  Translated<ndmp4_name> v4(xdr_ndmp4_name);
  EXPECT_EQ(ndmp_9to4_name(&v9, &v4.v), 0);
  EXPECT_STREQ(v4->original_path, "/vol/f");
  EXPECT_STREQ(v4->destination_path, "/r/f");
  EXPECT_STREQ(v4->name, "");
  EXPECT_STREQ(v4->other_name, "");
  EXPECT_EQ(v4->node, all_ones);
  // Only a value known to be valid is sent.
  EXPECT_EQ(v4->fh_info, all_ones);

  v9.fh_info.valid = NDMP9_VALIDITY_VALID;
  Translated<ndmp2_name> v2(xdr_ndmp2_name);
  EXPECT_EQ(ndmp_9to2_name(&v9, &v2.v), 0);
  EXPECT_STREQ(v2->name, "/vol/f");
  EXPECT_STREQ(v2->dest, "/r/f");
  // Version 2's ssid has no version 9 source and comes out 0.
  EXPECT_EQ(v2->ssid, 0);
  EXPECT_EQ(v2->fh_info, 8u);
}

TEST(RecoverNames, Version2ToVersion9) {
  ndmp2_name wire{text("/vol/f"), text("/r/f"), 3, all_ones};
  Translated<ndmp9_name> v9(xdr_ndmp9_name);
  EXPECT_EQ(ndmp_2to9_name(&wire, &v9.v), 0);
  EXPECT_STREQ(v9->original_path, "/vol/f");
  EXPECT_STREQ(v9->destination_path, "/r/f");
  EXPECT_EQ(v9->fh_info.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9->fh_info.value, all_ones);
}

// The vector functions fill a list and its length through the two pointers. The round trip splits
// "/r//a" against "/a" and gives the directory "/r/".
TEST(RecoverNames, ListsOfNames) {
  ndmp3_name wire[] = {
      {text("/a"), text("/r"), text(""), text(""), 0, 1},
      {text("/b"), text("/r"), text("c"), text(""), 0, 2},
  };
  Translated<ndmp9_data_start_recover_request> v9(xdr_ndmp9_data_start_recover_request);
  EXPECT_EQ(ndmp_3to9_name_vec_dup(wire, 2, &v9->nlist.nlist_val, &v9->nlist.nlist_len), 0);
  ASSERT_EQ(v9->nlist.nlist_len, 2u);
  EXPECT_STREQ(v9->nlist.nlist_val[0].destination_path, "/r//a");
  EXPECT_STREQ(v9->nlist.nlist_val[1].destination_path, "/r/c");

  Translated<ndmp3_data_start_recover_request> back(xdr_ndmp3_data_start_recover_request);
  EXPECT_EQ(ndmp_9to3_name_vec_dup(v9->nlist.nlist_val, 2, &back->nlist.nlist_val,
                                   &back->nlist.nlist_len),
            0);
  ASSERT_EQ(back->nlist.nlist_len, 2u);
  EXPECT_STREQ(back->nlist.nlist_val[0].destination_dir, "/r/");

  Translated<ndmp9_data_start_recover_request> empty(xdr_ndmp9_data_start_recover_request);
  // A null list of length 0 yields a null array and length 0.
  EXPECT_EQ(ndmp_2to9_name_vec_dup(nullptr, 0, &empty->nlist.nlist_val, &empty->nlist.nlist_len),
            0);
  EXPECT_EQ(empty->nlist.nlist_val, nullptr);
  EXPECT_EQ(empty->nlist.nlist_len, 0u);
}

}  // namespace
