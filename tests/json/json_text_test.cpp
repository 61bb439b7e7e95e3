// JSON text in and out. The expected texts are written by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"

using namespace json_spirit;

namespace {

// Builds `depth` nested empty arrays, e.g. nested(2) is "[[]]"; used on both sides of the 64-level
// limit.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Text that reads as `expected` and writes back compactly as `written`.
struct Round_Trip_Case {
  const char* name;
  std::string text;
  Value expected;
  // The compact text generate_json must give; it can differ from text, e.g. "\/" is written as "/"
  // and 2.5e+1 as 25.0.
  std::string written;
};

TEST(JsonText, RoundTrips) {
  const Round_Trip_Case cases[] = {
      {"escapes", R"(["q\"b\\s\/c\b\f\n\r\t\u0001"])", Array{"q\"b\\s/c\b\f\n\r\t\x01"},
       R"(["q\"b\\s/c\b\f\n\r\t\u0001"])"},
      {"escaped NUL kept", R"(["a\u0000b"])", Array{std::string("a\0b", 3)}, R"(["a\u0000b"])"},
      {"two-byte UTF-8 and its escape", "[\"h\xC3\xA9\",\"h\\u00e9\"]", Array{"h\xC3\xA9", "h\xC3\xA9"},
       "[\"h\xC3\xA9\",\"h\xC3\xA9\"]"},
      {"surrogate pair", R"(["\ud83d\ude00"])", Array{"\xF0\x9F\x98\x80"}, "[\"\xF0\x9F\x98\x80\"]"},
      {"escaped backslash before u", R"(["\\ud800"])", Array{"\\ud800"}, R"(["\\ud800"])"},
      {"escaped backslash before u", R"(["\\ud800"])", Array{"\\ud800"}, R"(["\\ud800"])"},
      {"largest code point", "[\"\xF4\x8F\xBF\xBF\"]", Array{"\xF4\x8F\xBF\xBF"}, "[\"\xF4\x8F\xBF\xBF\"]"},
      {"INT64_MIN", "[-9223372036854775808]", Array{INT64_MIN}, "[-9223372036854775808]"},
      {"INT64_MAX", "[9223372036854775807]", Array{INT64_MAX}, "[9223372036854775807]"},
      {"UINT64_MAX", "[18446744073709551615]", Array{UINT64_MAX}, "[18446744073709551615]"},
      {"2^63", "[9223372036854775808]", Array{uint64_t{1} << 63}, "[9223372036854775808]"},
      {"minus zero integer", "[-0]", Array{0}, "[0]"},
      {"reals", "[0.1,-2.0,1.5e300,1E-7,2.5e+1]", Array{0.1, -2.0, 1.5e300, 1e-7, 25.0},
       "[0.1,-2.0,1.5e+300,1e-07,25.0]"},
      {"smallest double", "[4.9406564584124654e-324]", Array{std::numeric_limits<double>::denorm_min()},
       "[5e-324]"},
      {"keys in order", R"({"b":1,"a":{"d":null,"c":true}})",
       Object{{"a", Object{{"c", true}, {"d", Value()}}}, {"b", 1}}, R"({"a":{"c":true,"d":null},"b":1})"},
      {"empty containers and whitespace", " \n\t{ \"a\" : [ ] , \"b\" : { } }\r\n",
       Object{{"a", Array{}}, {"b", Object{}}}, R"({"a":[],"b":{}})"},
      {"scalar document", "\"x\"", Value("x"), "\"x\""},
      {"64 levels", nested(64), Value(), nested(64)},
  };
  // Each case is parsed, compared, written compactly and parsed again, so the value must survive
  // both directions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v;
    std::string error;
    ASSERT_TRUE(parse_json(c.text, v, &error)) << error;
    // A null expected value skips the comparison, which the 64-level case relies on.
    if (!c.expected.is_null()) {
      EXPECT_TRUE(v == c.expected) << JSON_Dump(v).str();
    }
    std::string written;
    ASSERT_TRUE(generate_json(v, written, false, &error)) << error;
    EXPECT_EQ(written, c.written);
    Value again;
    // The written text must itself read back to the same value.
    ASSERT_TRUE(parse_json(written, again));
    EXPECT_TRUE(again == v);
  }
}

struct Refusal_Case {
  const char* name;
  std::string text;
  const char* error;  // part of the reason
};

TEST(JsonText, RefusesWhatIsNotOneStrictDocument) {
  // An empty error fragment matches any message, so those cases only check that some reason is
  // given.
  const Refusal_Case cases[] = {
      {"empty", "", "premature EOF"},
      {"only blanks", "  \n", "premature EOF"},
      {"truncated object", R"({"a":1)", "premature EOF"},
      {"truncated after key", R"({"a":)", "premature EOF"},
      {"truncated string", R"(["abc)", "premature EOF"},
      {"truncated escape", R"(["\u12)", ""},
      {"trailing garbage", "{} x", "trailing garbage"},
      {"second document", "{}{}", "trailing garbage"},
      {"two scalars", "1 2", "trailing garbage"},
      {"comment", "/* c */ {}", ""},
      {"unquoted key", "{a:1}", ""},
      {"trailing comma", "[1,]", ""},
      {"NaN", "[NaN]", ""},
      {"byte order mark", "\xEF\xBB\xBF{}", ""},
      {"truncated UTF-8", "[\"\xC3\"]", "UTF"},
      {"lone continuation byte", "[\"\x80\"]", "UTF"},
      {"overlong NUL", "[\"\xC0\x80\"]", "UTF"},
      {"overlong three bytes", "[\"\xE0\x80\xAF\"]", "UTF"},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", "UTF"},
      {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", "UTF"},
      {"lead byte F5", "[\"\xF5\x80\x80\x80\"]", "UTF"},
      {"invalid UTF-8 in a key", "{\"\xFF\":1}", "UTF"},
      {"escaped lone low surrogate", R"(["\udc00"])", "surrogate"},
      {"escaped lone high surrogate", R"(["\ud800"])", "surrogate"},
      {"high surrogate then text", R"(["\ud800x"])", "surrogate"},
      {"high surrogate then another escape", R"(["\ud800\u0041"])", "surrogate"},
      {"two high surrogates", R"(["\ud800\ud800"])", "surrogate"},
      {"lone high surrogate in a key", R"({"\udbff":1})", "surrogate"},
      {"integer above UINT64_MAX", "[18446744073709551616]", "out of range"},
      {"integer below INT64_MIN", "[-9223372036854775809]", "out of range"},
      {"real overflow", "[1e400]", "out of range"},
      {"duplicate key", R"({"a":1,"b":2,"a":3})", "duplicate key \"a\""},
      {"65 levels", nested(65), "deeper than 64"},
      {"deep objects", std::string(100, '{'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v("untouched");
    std::string error;
    // Each text must be refused with a non-empty reason, and v must keep its earlier value.
    EXPECT_FALSE(parse_json(c.text, v, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(v == Value("untouched"));
  }
  Value v;
  // A null pointer with a nonzero length is refused rather than read.
  EXPECT_FALSE(parse_json(nullptr, 3, v));
}

TEST(JsonText, ErrorsSayWhere) {
  Value v;
  std::string error;
  ASSERT_FALSE(parse_json("[1,2,\"\xC0\x80\"]", v, &error));
  // The reason includes the byte position of the fault.
  EXPECT_NE(error.find("at byte"), std::string::npos) << error;
}

TEST(JsonText, StrictWriterRefusesWhatCannotReadBack) {
  Value deep;
  // Each pass wraps the previous value in one more array, giving 65 arrays around a null, one
  // level past what the reader accepts.
  for (int i = 0; i < 65; ++i) deep = Value(Array{deep});
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"NaN", Value(std::nan(""))},
      {"infinity", Value(Array{std::numeric_limits<double>::infinity()})},
      {"invalid UTF-8 string", Value(Array{"\xC0\x80"})},
      {"invalid UTF-8 key", Value(Object{{"\xFF", 1}})},
      {"65 levels", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // text starts non-empty; only the failure and its message are checked.
    std::string text = "before", error;
    EXPECT_FALSE(generate_json(c.value, text, false, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(JsonText, DumpForLogsNeverFails) {
  EXPECT_STREQ(JSON_Dump(Value(Object{{"a", Array{1, "x"}}})).c_str(), R"({"a":[1,"x"]})");
  // The log dump writes NaN as null and replaces the invalid byte with the UTF-8 replacement
  // character instead of failing.
  EXPECT_EQ(JSON_Dump(Value(Array{std::nan(""), "a\xFF"})).str(), "[null,\"a\xEF\xBF\xBD\"]");
  EXPECT_EQ(JSON_Dump(Value()).str(), "null");
  // Passing true asks for pretty output with line breaks, which must still parse back to the same
  // object.
  const std::string pretty = JSON_Dump(Value(Object{{"a", 1}}), true).str();
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  Value back;
  ASSERT_TRUE(parse_json(pretty, back));
  EXPECT_TRUE(back == Value(Object{{"a", 1}}));
}

}  // namespace
