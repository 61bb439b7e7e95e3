// Well-formed UTF-8 at the edges of every byte range.
#include <gtest/gtest.h>

#include <string>

#include "platform/yajl/utf8_check.h"

namespace {

TEST(utf8_is_valid, Boundaries) {
  // Each row sits at the lowest or highest sequence of a lead byte's range, or just beyond it, so
  // an off-by-one in any range check flips one row.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii and nul", std::string("a\0b", 3), true},
      {"two bytes lowest", "\xc2\x80", true},
      {"two bytes overlong", "\xc1\xbf", false},
      {"three bytes lowest", "\xe0\xa0\x80", true},
      {"three bytes overlong", "\xe0\x9f\xbf", false},
      {"below surrogates", "\xed\x9f\xbf", true},
      {"surrogate", "\xed\xa0\x80", false},
      {"above surrogates", "\xee\x80\x80", true},
      {"four bytes lowest", "\xf0\x90\x80\x80", true},
      {"four bytes overlong", "\xf0\x8f\xbf\xbf", false},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"above highest", "\xf4\x90\x80\x80", false},
      {"lead f5", "\xf5\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"cut short", "\xe2\x82", false},
      {"bad continuation", "\xe2\x28\xa1", false},
      {"cut at the end", "ok\xf0\x9f\x98", false},
  };
  // Passes the pointer and size, so the row with an embedded nul is measured by its length and not
  // ended at the zero byte.
  for (const auto& c : cases)
    EXPECT_EQ(utf8_is_valid(c.text.data(), c.text.size()), c.valid) << c.name;
}

}  // namespace
