// Whose summary lies where a close puts its image's: only one of this very
// image (pool, folder and name alike) may be replaced.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ndmp/agent/summary_place.h"

namespace {

// Every case asks about this image, with pool p1, folder c1 and name image.
const ndmp::Summary_Owner IMAGE{"p1", "c1", "image"};

// Builds a summary text that names owner in its pool_uuid, subdir and name fields, with both set
// sizes filled in. The values are spliced in without escaping, so they must not contain quotes.
std::string summary_of(const ndmp::Summary_Owner& owner) {
  return R"({"set_size": 1, "set_storage_size": 1, "pool_uuid": ")" + owner.pool_uuid + R"(", "subdir": ")" +
         owner.subdir + R"(", "name": ")" + owner.name + "\"}";
}

struct Place_Case {
  const char* name;
  bool present;
  std::string text;
  ndmp::Summary_Place place;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const Place_Case& c, std::ostream* os) { *os << c.name; }

class Summary_Place_Test : public ::testing::TestWithParam<Place_Case> {};

TEST_P(Summary_Place_Test, OnlyThisImagesOwnIsStale) {
  const Place_Case& c = GetParam();
  std::string why;
  // A case with present false passes nullptr, meaning no summary lies at the place.
  EXPECT_EQ(ndmp::summary_place(c.present ? &c.text : nullptr, IMAGE, why), c.place);
  // A reason must be written exactly when the place is held, and stay empty when it is free or
  // stale.
  EXPECT_EQ(why.empty(), c.place != ndmp::SUMMARY_PLACE_HELD) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Present, Summary_Place_Test,
    ::testing::Values(
        Place_Case{"nothing_there", false, "", ndmp::SUMMARY_PLACE_FREE},
        Place_Case{"this_image_s_own", true, summary_of(IMAGE), ndmp::SUMMARY_PLACE_STALE},
        Place_Case{"of_the_same_folder_and_name_in_another_pool", true, summary_of({"p2", "c1", "image"}),
                   ndmp::SUMMARY_PLACE_HELD},
        Place_Case{"of_another_folder", true, summary_of({"p1", "c0", "image"}), ndmp::SUMMARY_PLACE_HELD},
        Place_Case{"of_another_name", true, summary_of({"p1", "c1", "other"}), ndmp::SUMMARY_PLACE_HELD},
        Place_Case{"naming_no_image", true, R"({"set_size": 1, "set_storage_size": 1})", ndmp::SUMMARY_PLACE_HELD},
        Place_Case{"that_cannot_be_read", true, R"({"set_size": 1, "set_st)", ndmp::SUMMARY_PLACE_HELD}),
    [](const ::testing::TestParamInfo<Place_Case>& info) { return std::string(info.param.name); });

}  // namespace
