// Decimal parsing: value, errno and stop position, through pointers,
// string iterators and the length form, with errno preset to a non-zero
// value so that a success that forgets to clear it shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "brt/natoi.h"

namespace {

enum class Type { Int, Unsigned };

struct Natoi_Case {
  const char* text;
  size_t length;  // characters to parse; npos = the whole text
  Type type;
  long long value;
  int error;
  size_t stop;  // offset of the stop position
};

constexpr size_t all = std::string::npos;

const Natoi_Case natoi_cases[] = {
    {"42abc", all, Type::Int, 42, 0, 2},
    {"0", all, Type::Int, 0, 0, 1},
    {"+7", all, Type::Int, 7, 0, 2},
    {"-0", all, Type::Int, 0, 0, 2},
    {"-17 ", all, Type::Int, -17, 0, 3},
    {"007", all, Type::Int, 7, 0, 3},
    {"2147483647", all, Type::Int, INT_MAX, 0, 10},
    {"2147483648", all, Type::Int, INT_MAX, ERANGE, 10},
    {"2147483650", all, Type::Int, INT_MAX, ERANGE, 10},
    {"-2147483648", all, Type::Int, INT_MIN, 0, 11},
    {"-2147483649", all, Type::Int, INT_MAX, ERANGE, 11},
    // Past the whole number after an overflow, so "all digits" checks hold.
    {"99999999999999999999", all, Type::Int, INT_MAX, ERANGE, 20},
    {"99999999999999999999x", all, Type::Int, INT_MAX, ERANGE, 20},
    {"4294967295", all, Type::Unsigned, UINT_MAX, 0, 10},
    {"4294967296", all, Type::Unsigned, UINT_MAX, ERANGE, 10},
    {"42949672950", all, Type::Unsigned, UINT_MAX, ERANGE, 11},
    {"+4294967295", all, Type::Unsigned, UINT_MAX, 0, 11},
    {"-5", all, Type::Unsigned, 0, EINVAL, 0},
    {"-0", all, Type::Unsigned, 0, EINVAL, 0},
    {"+", all, Type::Int, 0, EINVAL, 0},
    {"-", all, Type::Int, 0, EINVAL, 0},
    {"+-1", all, Type::Int, 0, EINVAL, 0},
    {"", all, Type::Int, 0, EINVAL, 0},
    {"", all, Type::Unsigned, 0, EINVAL, 0},
    {"abc", all, Type::Int, 0, EINVAL, 0},
    {" 5", all, Type::Int, 0, EINVAL, 0},
    // Length-limited: the digits beyond the range are not the number's.
    {"12345", 3, Type::Int, 123, 0, 3},
    {"42949672950", 10, Type::Unsigned, UINT_MAX, 0, 10},
    {"21474836470", 10, Type::Int, INT_MAX, 0, 10},
    {"-12", 1, Type::Int, 0, EINVAL, 0},
    {"7", 0, Type::Int, 0, EINVAL, 0},
    {"5\0" "7", 3, Type::Int, 5, 0, 1},
};

template <typename T, typename It>
void check(const Natoi_Case& c, It begin, It end, const std::string& form) {
  SCOPED_TRACE(form);
  It stop = end;
  errno = EBADF;
  const T got = natoi<T>(begin, end, &stop);
  EXPECT_EQ(static_cast<long long>(got), c.value);
  EXPECT_EQ(errno, c.error);
  EXPECT_EQ(static_cast<size_t>(stop - begin), c.stop);

  errno = EBADF;
  const T no_stop = natoi<T>(begin, end);
  EXPECT_EQ(static_cast<long long>(no_stop), c.value);
  EXPECT_EQ(errno, c.error);
}

template <typename T>
void check_all_forms(const Natoi_Case& c) {
  const size_t length = c.length == all ? std::strlen(c.text) : c.length;
  const std::string text(c.text, length);

  check<T>(c, c.text, c.text + length, "const char*");

  std::string copy = text;
  check<T>(c, &copy[0], &copy[0] + length, "char*");
  check<T>(c, text.begin(), text.end(), "string iterator");

  SCOPED_TRACE("text and length");
  errno = EBADF;
  EXPECT_EQ(static_cast<long long>(natoi<T>(c.text, length)), c.value);
  EXPECT_EQ(errno, c.error);
}

TEST(Natoi, Table) {
  for (const Natoi_Case& c : natoi_cases) {
    SCOPED_TRACE(std::string("text=\"") + std::string(c.text, c.length == all ? std::strlen(c.text) : c.length) + "\"");
    if (c.type == Type::Int)
      check_all_forms<int>(c);
    else
      check_all_forms<unsigned>(c);
  }
}

TEST(Natoi, NullPointerIsInvalid) {
  const char* null = nullptr;
  const char* stop = "x";
  errno = 0;
  EXPECT_EQ(natoi<int>(null, null, &stop), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(stop, nullptr);

  errno = 0;
  EXPECT_EQ(natoi<unsigned>(null, size_t{5}), 0u);
  EXPECT_EQ(errno, EINVAL);
}

// An empty range at the very end of a buffer: reading its "first
// character" would read past the buffer (caught by AddressSanitizer).
TEST(Natoi, EmptyRangeIsNotRead) {
  std::unique_ptr<char[]> buf(new char[2]{'1', '2'});
  const char* end = buf.get() + 2;
  const char* stop = nullptr;
  errno = 0;
  EXPECT_EQ(natoi<int>(end, end, &stop), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(stop, end);

  errno = 0;
  EXPECT_EQ(natoi<int>(end, size_t{0}), 0);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
