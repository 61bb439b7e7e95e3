// The JSON writer: exact output, refusal of what yajl cannot write, and a
// failure that sticks so no document goes on past it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/yajl/yajl_gen.h"
#include "platform/yajl/yajl_handler.h"

namespace {

// One document written through the wrapper: the calls it makes, the status that must stick, and
// the exact text expected.
struct Case {
  const char* name;
  std::function<void(YAJL_Gen&)> write;
  yajl_gen_status status;  // the sticky status afterwards
  const char* text;        // nullptr: text() refuses
};

// Lets gtest name a failing document by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Writer : public testing::TestWithParam<Case> {};

TEST_P(Writer, Writes) {
  const Case& c = GetParam();
  YAJL_Gen g;
  c.write(g);
  EXPECT_EQ(g.status(), c.status);
  // Preset so that a refusing text() can be seen to leave its argument untouched.
  std::string out = "untouched";
  if (c.text) {
    ASSERT_TRUE(g.text(out));
    EXPECT_EQ(out, c.text);
    // What we write, our parser takes back.
    YAJL_Handler h;
    EXPECT_EQ(h.parse(out), YAJL_Handler::PARSE_OK) << h.error();
  } else {
    EXPECT_FALSE(g.text(out));
    EXPECT_EQ(out, "untouched");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Writer,
    testing::Values(
        Case{"object",
             [](YAJL_Gen& g) {
               g.map_open();
               g.string("id");
               // Quote, backslash and newline must come out escaped, while the valid two-byte
               // UTF-8 sequence passes through unescaped.
               g.string(std::string("a\"b\\c\n\xc3\xa9"));
               g.string("n");
               // The lowest 64-bit value is written as minus the maximum minus one, because
               // 9223372036854775808 as a literal does not fit in long long before negation.
               g.integer(-9223372036854775807LL - 1);
               g.string("list");
               g.array_open();
               g.boolean(true);
               g.null();
               g.floating(0.5);
               g.array_close();
               g.map_close();
             },
             yajl_gen_status_ok,
             R"({"id":"a\"b\\c\n)" "\xc3\xa9" R"(","n":-9223372036854775808,"list":[true,null,0.5]})"},
        Case{"invalid_utf8_sticks",
             [](YAJL_Gen& g) {
               g.map_open();
               g.string("k");
               // Bytes that are not UTF-8 are refused as a value, and that status then answers
               // every later call.
               EXPECT_EQ(g.string("\xff\xfe"), yajl_gen_invalid_string);
               EXPECT_EQ(g.string("next"), yajl_gen_invalid_string);  // nothing more goes out
               g.map_close();
             },
             yajl_gen_invalid_string, nullptr},
        Case{"key_not_string",
             [](YAJL_Gen& g) {
               g.map_open();
               // An integer where a key belongs fails the map.
               g.integer(1);
             },
             yajl_gen_keys_must_be_strings, nullptr},
        Case{"not_a_number", [](YAJL_Gen& g) { g.floating(std::nan("")); }, yajl_gen_invalid_number,
             nullptr},
        Case{"null_text", [](YAJL_Gen& g) { g.string(nullptr); }, yajl_gen_invalid_string, nullptr},
        Case{"left_open",
             [](YAJL_Gen& g) {
               // An array left open keeps the status ok, yet text() still refuses the unfinished
               // document.
               g.array_open();
               g.integer(1);
             },
             yajl_gen_status_ok, nullptr},
        Case{"second_document",
             [](YAJL_Gen& g) {
               // A second top-level value after a complete one is refused.
               g.integer(1);
               g.integer(2);
             },
             yajl_gen_generation_complete, nullptr}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A wrapped generator stays the caller's and gets UTF-8 checking too.
TEST(YAJL_Gen, BorrowedGeneratorIsNotFreed) {
  // The test owns this generator. If either wrapper below freed it, reading its buffer and the
  // final yajl_gen_free would touch freed memory.
  yajl_gen raw = yajl_gen_alloc(nullptr);
  ASSERT_NE(raw, nullptr);
  {
    YAJL_Gen g(raw);
    EXPECT_EQ(g.get(), raw);
    g.map_open();
    g.string("k");
    g.string("v");
    g.map_close();
    EXPECT_TRUE(g.ok());
  }
  {
    YAJL_Gen g(raw);
    // A second wrapper over the same generator checks UTF-8 too. The overlong bytes are refused
    // and never reach the buffer, which still holds only the first document.
    EXPECT_EQ(g.string("\xc0\xaf"), yajl_gen_invalid_string);
  }
  const unsigned char* buf = nullptr;
  size_t len = 0;
  // The buffer belongs to the generator and stays valid only until yajl_gen_free below.
  ASSERT_EQ(yajl_gen_get_buf(raw, &buf, &len), yajl_gen_status_ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), len), R"({"k":"v"})");
  yajl_gen_free(raw);
}

}  // namespace
