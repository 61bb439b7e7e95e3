// The parse driver: events in document order, stopping, and refusal of
// malformed, truncated, hostile or unwanted documents with a clear error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/yajl/yajl_handler.h"

namespace {

// Writes every event as a short token; can stop or throw at a chosen event.
class Recorder : public YAJL_Handler {
 public:
  // Defaults to Top_Level::ANY so that any value may be the document root; TopLevelObjectRequired
  // and ReusedHandlerStartsAfresh pass OBJECT to turn non-object roots away.
  explicit Recorder(Top_Level top = Top_Level::ANY) : YAJL_Handler(top) {}

  // Each token is followed by one space, so every expected event string ends in a space, and an
  // empty string means no handler ran.
  std::string events;
  int stop_at = -1;   // event number whose handler returns 0
  int throw_at = -1;  // event number whose handler throws

 protected:
  int handle_null_i() override { return note("null"); }
  int handle_boolean_i(bool v) override { return note(v ? "true" : "false"); }
  int handle_integer_i(long long v) override { return note("i" + std::to_string(v)); }
  int handle_unsigned_integer_i(unsigned long long v) override {
    return note("u" + std::to_string(v));
  }
  // std::to_string prints a double with six decimals, so -2.5 is recorded as "d-2.500000".
  int handle_double_i(double v) override { return note("d" + std::to_string(v)); }
  int handle_string_i(const char* s, size_t n) override { return note("s" + std::string(s, n)); }
  int handle_start_map_i() override { return note("{"); }
  int handle_map_key_i(const char* s, size_t n) override { return note("k" + std::string(s, n)); }
  int handle_end_map_i() override { return note("}"); }
  int handle_start_array_i() override { return note("["); }
  int handle_end_array_i() override { return note("]"); }

 private:
  // Checks throw_at before appending, so the throwing event leaves no token. It numbers the event
  // only after recording it, so the stopping event is still recorded. With stop_at = 2 on
  // [{"k":1},2], the events are 0 "[", 1 "{" and 2 "kk", and the last one returns 0, giving "[ {
  // kk ". With throw_at = 1 on [1,2], "[" is recorded and the throw comes at i1, giving "[ ".
  int note(const std::string& e) {
    if (count_ == throw_at) throw std::runtime_error("handler blew up");
    events += e + " ";
    return count_++ == stop_at ? 0 : 1;
  }
  int count_ = 0;
};

struct Case {
  const char* name;
  std::string input;
  YAJL_Handler::Parse_Status status;
  // The events are compared as a whole string, so a case that fails partway must list exactly the
  // tokens handled before the failure.
  std::string events;  // recorded before the end
  // The test looks for this text inside error(); an empty value instead requires error() to be
  // empty.
  const char* error;   // part of error(), "" for a success
};

// Lets gtest print the case name on failure, not its raw input, which may hold control bytes or a
// megabyte of brackets.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Gives depth opening brackets and then depth closing ones, so nested(3) is "[[[]]]".
std::string nested(unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string repeat(const std::string& s, unsigned n) {
  std::string out;
  while (n--) out += s;
  return out;
}

class Driver : public testing::TestWithParam<Case> {};

TEST_P(Driver, Parses) {
  const Case& c = GetParam();
  Recorder r;
  // error() is printed on failure so that a status mismatch shows the driver's reason.
  EXPECT_EQ(r.parse(c.input), c.status) << r.error();
  EXPECT_EQ(r.events, c.events);
  if (*c.error)
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  else
    EXPECT_EQ(r.error(), "");
}

const YAJL_Handler::Parse_Status OK = YAJL_Handler::PARSE_OK;
const YAJL_Handler::Parse_Status ERR = YAJL_Handler::PARSE_ERROR;

// The name lambda turns each Case::name into the test name, so the names must be unique and fit
// for use as identifiers. The nesting cases tie MAX_DEPTH to 128: at the limit, 128 opens and 128
// closes are recorded. Past it, even 1<<20 = 1048576 brackets record only 128 "[" before the depth
// error. Bad raw UTF-8 bytes fail after "[" has been recorded, while the escaped-surrogate cases
// expect no event at all.
INSTANTIATE_TEST_SUITE_P(
    Documents, Driver,
    testing::Values(
        Case{"all_events_in_order",
             R"({"a":[1,-2.5,"x",true,false,null],"b":{},"":""})", OK,
             "{ ka [ i1 d-2.500000 sx true false null ] kb { } k s } ", ""},
        Case{"escapes_decoded", R"(["a\"b\u00e9\n"])", OK, "[ sa\"b\xc3\xa9\n ] ", ""},
        Case{"integer_limits", "[-9223372036854775808,9223372036854775807]", OK,
             "[ i-9223372036854775808 i9223372036854775807 ] ", ""},
        Case{"unsigned_integers_kept_exactly", "[9223372036854775808,18446744073709551615]", OK,
             "[ u9223372036854775808 u18446744073709551615 ] ", ""},
        Case{"integer_overflow", "[18446744073709551616]", ERR, "[ ", "number out of range"},
        Case{"negative_overflow", "[-9223372036854775809]", ERR, "[ ", "number out of range"},
        Case{"double_overflow", "[1e400]", ERR, "[ ", "number out of range"},
        Case{"truncated_object", R"({"a":1)", ERR, "{ ka i1 ", "premature EOF"},
        Case{"truncated_string", R"({"a":"bc)", ERR, "{ ka ", "premature EOF"},
        Case{"empty_input", "", ERR, "", "premature EOF"},
        Case{"trailing_garbage", "{} x", ERR, "{ } ", "trailing garbage"},
        Case{"two_documents", "{}{}", ERR, "{ } ", "trailing garbage"},
        Case{"comment", "{} // no", ERR, "{ } ", "error"},
        Case{"invalid_utf8", "[\"\xff\"]", ERR, "[ ", "UTF"},
        Case{"overlong_utf8", "[\"\xc0\xaf\"]", ERR, "[ ", "UTF"},
        Case{"surrogate_utf8", "[\"\xed\xa0\x80\"]", ERR, "[ ", "UTF"},
        // yajl would hand these on as "?" or a wrong pair: refused before any event.
        Case{"escaped_lone_surrogate", R"(["\udc00"])", ERR, "", "unpaired surrogate"},
        Case{"escaped_lone_high_surrogate", R"(["a\ud800"])", ERR, "", "unpaired surrogate"},
        Case{"high_surrogate_then_other_escape", R"(["\ud800\u0041"])", ERR, "",
             "unpaired surrogate"},
        Case{"lone_surrogate_in_key", R"({"\uD800":1})", ERR, "", "unpaired surrogate"},
        Case{"escaped_backslash_before_u", R"(["\\ud800"])", OK, "[ s\\ud800 ] ", ""},
        Case{"escaped_pair", R"(["\ud83d\ude00"])", OK, "[ s\xf0\x9f\x98\x80 ] ", ""},
        Case{"above_unicode", "[\"\xf4\x90\x80\x80\"]", ERR, "[ ", "UTF"},
        Case{"invalid_key", "{\"\xc1\xbf\":1}", ERR, "{ ", "UTF"},
        Case{"bad_token", "[tru]", ERR, "[ ", "error"},
        Case{"missing_colon", R"({"a" 1})", ERR, "{ ka ", "error"},
        Case{"nul_inside", std::string("[\"a\0b\"]", 7), ERR, "[ ", "error"},
        Case{"nesting_at_limit", nested(YAJL_Handler::MAX_DEPTH), OK,
             repeat("[ ", 128) + repeat("] ", 128), ""},
        Case{"nesting_over_limit", nested(YAJL_Handler::MAX_DEPTH + 1), ERR,
             repeat("[ ", 128), "nested deeper than 128"},
        Case{"deep_hostile_nesting", std::string(1 << 20, '['), ERR, repeat("[ ", 128),
             "nested deeper than 128"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Checks that a handler returning 0 yields PARSE_CANCELLED, not PARSE_ERROR, that nothing after
// the stopping event is recorded, and that error() names the cancellation.
TEST(YAJL_Handler, HandlerReturningZeroStopsTheParse) {
  Recorder r;
  r.stop_at = 2;  // at the key
  EXPECT_EQ(r.parse(std::string(R"([{"k":1},2])")), YAJL_Handler::PARSE_CANCELLED);
  EXPECT_EQ(r.events, "[ { kk ");
  EXPECT_NE(r.error().find("cancel"), std::string::npos) << r.error();
}

// An exception from a handler must come back as PARSE_ERROR with its message in error(), not pass
// out of parse().
TEST(YAJL_Handler, HandlerExceptionIsAnError) {
  Recorder r;
  r.throw_at = 1;
  EXPECT_EQ(r.parse(std::string("[1,2]")), YAJL_Handler::PARSE_ERROR);
  EXPECT_EQ(r.events, "[ ");
  EXPECT_NE(r.error().find("handler blew up"), std::string::npos) << r.error();
}

TEST(YAJL_Handler, TopLevelObjectRequired) {
  struct Top {
    const char* input;
    YAJL_Handler::Parse_Status status;
  } cases[] = {
      {"{}", YAJL_Handler::PARSE_OK},           {"[]", YAJL_Handler::PARSE_ERROR},
      {"\"s\"", YAJL_Handler::PARSE_ERROR},     {"1", YAJL_Handler::PARSE_ERROR},
      {"1.5", YAJL_Handler::PARSE_ERROR},       {"null", YAJL_Handler::PARSE_ERROR},
      {"true", YAJL_Handler::PARSE_ERROR},      {R"({"a":[1]})", YAJL_Handler::PARSE_OK},
  };
  // A fresh Recorder is used for each input, so events and the event count start empty every time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Recorder r(YAJL_Handler::Top_Level::OBJECT);
    EXPECT_EQ(r.parse(std::string(c.input)), c.status);
    if (c.status != YAJL_Handler::PARSE_OK) {
      // Scalars and arrays at the root must be refused before their first event. An array root
      // would otherwise have recorded "[".
      EXPECT_EQ(r.events, "");  // refused before any handler saw it
      EXPECT_NE(r.error().find("top level is not an object"), std::string::npos) << r.error();
    }
  }
}

// The raw text of a number reaches an override of handle_number_i.
TEST(YAJL_Handler, NumberOverrideSeesRawText) {
  // Overrides the raw-number hook and makes the integer and double hooks return 0. A PARSE_OK
  // result therefore shows that neither typed hook ran once handle_number_i was overridden. The
  // 30-digit integer is passed through as text without the out-of-range error seen in
  // integer_overflow.
  struct Raw : YAJL_Handler {
    std::string seen;
    int handle_number_i(const char* s, size_t n) override {
      seen += std::string(s, n) + " ";
      return 1;
    }
    int handle_integer_i(long long) override { return 0; }
    int handle_double_i(double) override { return 0; }
  } raw;
  EXPECT_EQ(raw.parse(std::string("[1.50e+3,-0,123456789012345678901234567890]")),
            YAJL_Handler::PARSE_OK)
      << raw.error();
  EXPECT_EQ(raw.seen, "1.50e+3 -0 123456789012345678901234567890 ");
}

// A handler parses again from a clean state.
TEST(YAJL_Handler, ReusedHandlerStartsAfresh) {
  Recorder r(YAJL_Handler::Top_Level::OBJECT);
  EXPECT_EQ(r.parse(std::string(R"({"a":)")), YAJL_Handler::PARSE_ERROR);
  EXPECT_FALSE(r.error().empty());
  // parse() does not clear the Recorder's own events string, so the test clears it before the
  // second parse.
  r.events.clear();
  EXPECT_EQ(r.parse(std::string(R"({"b":null})")), YAJL_Handler::PARSE_OK);
  EXPECT_EQ(r.error(), "");
  EXPECT_EQ(r.events, "{ kb null } ");
  // A null buffer of length zero is expected to fail like empty_input, even after a successful
  // parse.
  EXPECT_EQ(r.parse(nullptr, 0), YAJL_Handler::PARSE_ERROR);
}

}  // namespace
