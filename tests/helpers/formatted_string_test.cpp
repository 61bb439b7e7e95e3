// Formatted strings at lengths around their inline sizes and far beyond.
// Arguments after the variable-length part show a va_list that was used up
// by one try and reused by the next.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "brt/snprintf_t.h"
#include "brt/string_sprintf.h"

namespace {

// What format yields after the filler for the arguments -7, 'x', 2.5, 1234567890123ul and "e",
// which every test here passes in that order.
const std::string tail_text = "|-7|x|2.5|1234567890123|e";  // 25 characters
const char* const format = "%s|%d|%c|%.1f|%lu|%s";

// The filler that makes the whole text `length` characters long.
std::string filler_for(size_t length) { return std::string(length - tail_text.size(), 'f'); }

// True when c_str points into the object's own bytes, that is, when the text is held inline rather
// than in a separate buffer.
template <size_t N>
bool is_inline(const snprintf_t<N>& s) {
  const char* p = s.c_str();
  const char* obj = reinterpret_cast<const char*>(&s);
  return p >= obj && p < obj + sizeof s;
}

template <size_t N>
void check_snprintf_t(const std::vector<size_t>& lengths) {
  for (size_t length : lengths) {
    SCOPED_TRACE("N=" + std::to_string(N) + " length=" + std::to_string(length));
    // filler_for subtracts the tail's 25 characters, so every listed length must be at least 25,
    // or the size wraps around.
    const std::string filler = filler_for(length);
    snprintf_t<N> s(format, filler.c_str(), -7, 'x', 2.5, 1234567890123ul, "e");
    EXPECT_EQ(s.c_str(), filler + tail_text);
    // Inline storage of N holds N-1 characters and the NUL: with N = 32, length 31 stays inline
    // and 32 does not.
    EXPECT_EQ(is_inline(s), length < N);
  }
}

TEST(Snprintf_T, LengthsAroundTheInlineSize) {
  // Lengths sit just below, at and above N and 2N, then far beyond, for three inline sizes.
  check_snprintf_t<32>({tail_text.size(), 30, 31, 32, 33, 34, 63, 64, 65, 66, 200, 100000});
  check_snprintf_t<64>({62, 63, 64, 65, 66, 129, 130, 131, 5000});
  check_snprintf_t<4096>({4094, 4095, 4096, 4097, 4098, 8193, 8194, 1 << 20});
}

TEST(Snprintf_T, ShortTexts) {
  const struct {
    const char* expected;
    bool inline_;
  } cases[] = {
      {"", true},
      {"0123456789012345678901234567890", true},    // 31: fits with its NUL
      {"01234567890123456789012345678901", false},  // 32: moves to the heap
  };
  for (const auto& c : cases) {
    snprintf_t<32> s("%s", c.expected);
    EXPECT_STREQ(s.c_str(), c.expected);
    EXPECT_EQ(is_inline(s), c.inline_) << c.expected;
  }
}

// Passes its arguments on as a va_list; vset returns the formatted length, or -1 on failure, as
// shown below.
int vset(snprintf_t<32>& s, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = s.vset(fmt, args);
  va_end(args);
  return n;
}

// A heap buffer once made serves later texts, short or longer.
TEST(Snprintf_T, ReusedObject) {
  // Long and short texts alternate, so a short text follows after a heap buffer exists, and a long
  // one must grow past it.
  const size_t lengths[] = {5000, 45, 12000, 40};
  snprintf_t<32> s("start");
  for (size_t length : lengths) {
    const std::string filler = filler_for(length);
    EXPECT_EQ(vset(s, format, filler.c_str(), -7, 'x', 2.5, 1234567890123ul, "e"),
              static_cast<int>(length));
    EXPECT_EQ(s.c_str(), filler + tail_text);
  }
}

// A wide character that the C locale cannot convert makes the formatter
// fail; that is a failure, not a length.
TEST(Snprintf_T, FormatterFailure) {
  snprintf_t<32> s("%ls", L"\x100");
  EXPECT_STREQ(s.c_str(), "");
  // Even with 100 characters formatted ahead of the failing wide character, the call returns -1
  // and leaves the text empty.
  EXPECT_EQ(vset(s, "%s and %ls", std::string(100, 'a').c_str(), L"\x100"), -1);
  EXPECT_STREQ(s.c_str(), "");
}

int vsprintf_into(std::string& out, bool append, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = string_vsprintf(out, fmt, args, append);
  va_end(args);
  return n;
}

TEST(String_Vsprintf, LengthsAroundTheGrowthStep) {
  // The earlier contents are empty, short, and 300 characters long, which is longer than several
  // results, so replaced text must be dropped and not left behind.
  const std::string olds[] = {"", "abc", std::string(300, 'o')};
  const size_t lengths[] = {tail_text.size(), 126, 127, 128, 129, 130, 255, 256, 257, 258, 4096, 100000};
  for (const std::string& old : olds) {
    for (bool append : {false, true}) {
      for (size_t length : lengths) {
        SCOPED_TRACE("old=" + std::to_string(old.size()) + " append=" + std::to_string(append) +
                     " length=" + std::to_string(length));
        const std::string filler = filler_for(length);
        std::string out = old;
        const int n = vsprintf_into(out, append, format, filler.c_str(), -7, 'x', 2.5,
                                    1234567890123ul, "e");
        // n counts the whole string, including the old contents when appending; for "abc" plus "5"
        // that is 4.
        const std::string expected = (append ? old : std::string()) + filler + tail_text;
        EXPECT_EQ(out, expected);
        EXPECT_EQ(n, static_cast<int>(expected.size()));
      }
    }
  }
}

TEST(String_Vsprintf, Examples) {
  std::string out = "abc";
  EXPECT_EQ(vsprintf_into(out, true, "%d", 5), 4);
  EXPECT_EQ(out, "abc5");

  out = std::string(500, 'z');
  EXPECT_EQ(string_sprintf(out, "%s-%d", "id", 7), 4);
  EXPECT_EQ(out, "id-7");

  out = "old";
  EXPECT_EQ(string_sprintf(out, "%s", ""), 0);
  EXPECT_EQ(out, "");
}

TEST(String_Vsprintf, FormatterFailure) {
  std::string out = "kept";
  // On failure, an appending call keeps the earlier contents, while a non-appending call leaves
  // out empty, as below.
  EXPECT_LT(vsprintf_into(out, true, "%s%ls", std::string(300, 'a').c_str(), L"\x100"), 0);
  EXPECT_EQ(out, "kept");

  out = "dropped";
  EXPECT_LT(string_sprintf(out, "%ls", L"\x100"), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
