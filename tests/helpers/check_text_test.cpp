// Value texts of failed internal checks and the lines the checks log.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "brt/check_macros.h"
#include "brt/to_string.h"
#include "ndmp/core/ndmp9_xdr.h"
#include "support/log_capture.h"

namespace {

// Named constants for the cases below: a failed check logs each macro operand as its spelled name
// followed by its value, as in NDMP2VER(2).
#define NDMP2VER 2
#define NDMCONN_TYPE_REMOTE 2

// got is computed while the table is built, before any expectation runs; an empty expected means
// the helper added no value text.
struct Text_Case {
  std::string got;
  const char* expected;
};

TEST(Check_Text, ValueTexts) {
  // The value text is empty when the operand's spelling already equals its decimal value (2
  // spelled "2", -1 spelled "-1"), and otherwise it is the value in parentheses. A char shows as
  // its character ('r' gives (r)), while unsigned char and the enums show as numbers.
  // to_string_if_ne with a null spelling wraps the value in the given brackets, here 5 in [ and ].
  const Text_Case cases[] = {
      {to_string_for_brt_check_macro(2, "NDMP2VER"), "(2)"},
      {to_string_for_brt_check_macro(2, "2"), ""},
      {to_string_for_brt_check_macro(-1, "ACE_INVALID_HANDLE"), "(-1)"},
      {to_string_for_brt_check_macro(-1, "-1"), ""},
      {to_string_for_brt_check_macro(INT_MIN, "x"), "(-2147483648)"},
      {to_string_for_brt_check_macro(static_cast<unsigned char>(200), "c"), "(200)"},
      {to_string_for_brt_check_macro(UINT_MAX, "u"), "(4294967295)"},
      {to_string_for_brt_check_macro(ULONG_MAX, "n"), "(18446744073709551615)"},
      {to_string_for_brt_check_macro(NDMP9_MOVER_STATE_LISTEN, "state"), "(1)"},
      {to_string_for_brt_check_macro(NDMP9_MOVER_STATE_INVALID, "state"), "(-1)"},
      {to_string_for_brt_check_macro(NDMP9_MOVER_HALT_ABORTED, "reason"), "(2)"},
      {to_string_for_brt_check_macro(NDMP9_MOVER_PAUSE_EOW, "reason"), "(5)"},
      {to_string_for_brt_check_macro('r', "type"), "(r)"},
      {brt::to_string_if_ne(5, "x", nullptr, nullptr), "5"},
      {brt::to_string_if_ne(5, nullptr, "[", "]"), "[5]"},
      {brt::to_string_if_ne(5, "5", "[", "]"), ""},
  };
  for (const Text_Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

struct Check_Case {
  // Returns the macro's own result, which is true when the check failed.
  std::function<bool()> check;
  const char* condition;  // text after the place; nullptr = nothing logged
};

TEST(Check_Text, FailedChecksLogTheirCondition) {
  const Check_Case cases[] = {
      {[] { int handle = -1; return BRT_CHECK_FAILED_IF(handle, ==, ACE_INVALID_HANDLE); },
       "handle(-1) == ACE_INVALID_HANDLE(-1)"},
      {[] { int handle = 3; return BRT_CHECK_FAILED_IF(handle, ==, ACE_INVALID_HANDLE); },
       nullptr},
      {[] { unsigned short protocol_version = 3;
            return BRT_CHECK_FAILED_IF(protocol_version, !=, NDMP2VER); },
       "protocol_version(3) != NDMP2VER(2)"},
      {[] { std::vector<int> catalogs; return BRT_CHECK_FAILED_IF(catalogs.size(), <, 1); },
       "catalogs.size()(0) < 1"},
      {[] { char conn_type = 'r'; return BRT_CHECK_FAILED_IF(conn_type, !=, NDMCONN_TYPE_REMOTE); },
       "conn_type(r) != NDMCONN_TYPE_REMOTE(2)"},
      {[] { ndmp9_mover_state state = NDMP9_MOVER_STATE_LISTEN;
            return BRT_CHECK_FAILED_IF(state, !=, NDMP9_MOVER_STATE_HALTED); },
       "state(1) != NDMP9_MOVER_STATE_HALTED(4)"},
      {[] { int* reactor = nullptr; return BRT_CHECK_FAILED_IF_NULL(reactor); }, "reactor is NULL"},
      {[] { int x = 0; int* reactor = &x; return BRT_CHECK_FAILED_IF_NULL(reactor); }, nullptr},
      {[] { bool already_running = true; return BRT_CHECK_FAILED_IF_TRUE(already_running); },
       "already_running is true"},
      {[] { bool already_running = false; return BRT_CHECK_FAILED_IF_TRUE(already_running); },
       nullptr},
      {[] { std::string address; return BRT_CHECK_FAILED_IF_EMPTY(address); }, "address is empty"},
      {[] { std::string address = "a"; return BRT_CHECK_FAILED_IF_EMPTY(address); }, nullptr},
  };
  // Each logged line starts with this prefix, then digits, then ", ", the condition, ":" and a
  // newline.
  const std::string place = std::string("Unexpected error in ") + __FILE__ + ":";
  for (const Check_Case& c : cases) {
    SCOPED_TRACE(c.condition ? c.condition : "(passes)");
    test::Log_Capture log;
    EXPECT_EQ(c.check(), c.condition != nullptr);
    if (c.condition == nullptr) {
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    ASSERT_EQ(log.lines().size(), 1u);
    const test::Log_Line& line = log.lines()[0];
    EXPECT_EQ(line.priority, LM_EMERGENCY);
    ASSERT_EQ(line.text.compare(0, place.size(), place), 0) << line.text;
    size_t pos = place.size();
    // At least one digit must follow the prefix; digits is the position of the first character
    // after them, where ", " begins.
    const size_t digits = line.text.find_first_not_of("0123456789", pos);
    EXPECT_GT(digits, pos) << line.text;
    // The compared length covers the two characters of ", ", the condition and ":\n"; for "reactor
    // is NULL" that is 2 + 15 + 2 = 19.
    EXPECT_EQ(line.text.substr(digits, 2 + std::strlen(c.condition) + 2),
              std::string(", ") + c.condition + ":\n")
        << line.text;
  }
}

TEST(Check_Text, LeftOperandIsEvaluatedOnce) {
  test::Log_Capture log;
  int n = 0;
  // A macro that expanded its left operand twice would leave n at 2 and log a value of 2. The
  // right operand is spelled 1, so it gets no value text, as in ValueTexts.
  EXPECT_TRUE(BRT_CHECK_FAILED_IF(++n, ==, 1));
  EXPECT_EQ(n, 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].text.find(", ++n(1) == 1:\n"), std::string::npos) << log.lines()[0].text;
}

}  // namespace
