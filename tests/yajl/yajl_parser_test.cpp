// A typed parser on the parser frame, built the way the job parsers are:
// a stack of frames, key bits at depth 1, free names at depth 2, required
// keys checked at the end of the top object.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brt/json_ctx.h"
#include "brt/smart_ptr_macros.h"
#include "brt/yajl_parser.h"

namespace {

// The record the parser fills: name and host from top-level strings, and env from the string
// members of a depth-2 object.
struct Settings {
  std::string name, host;
  std::map<std::string, std::string> env;
};

// Keeps one JSON_State_Ex per open object on states_. At depth 1 each key becomes a bit and each
// string value sets that bit in masks. At depth 2 the key is kept as a name for an env entry.
class Settings_Parser : public YAJL_Parser<Settings> {
 public:
  // The keys are single bits so that masks can record which ones were seen. Only name is required,
  // so a document without host still parses.
  enum { KEY_NAME = 1, KEY_HOST = 2, REQUIRED = KEY_NAME };

  // The record is created with the parser, so result() is never null, even after a failed or
  // stopped parse.
  Settings_Parser() : result_(new Settings) {}

  // Hands out the same shared record on every call, which ResultIsShared checks by comparing
  // pointers.
  Result result() override { return result_; }

  // The parser's own reason for returning 0: 3 for a key or end with no open object, 7 for a
  // missing required key, 9 for a string where none is allowed.
  int err_ = 0;
  // Records the largest frame count ever reached, so a test can see how far the stack grew.
  size_t deepest_ = 0;

 protected:
  int handle_start_map_i() override {
    states_.emplace_back(true);
    deepest_ = std::max(deepest_, states_.size());
    return 1;
  }
  // Unknown top-level keys get bit 0, so their string values set no mask bit. Keys deeper than
  // depth 2 are ignored.
  int handle_map_key_i(const char* s, size_t n) override {
    if (states_.empty()) return fail(3);
    if (states_.size() == 1) states_.back().key = key_bit(s, n);
    if (states_.size() == 2) states_.back().name.assign(s, n);
    return 1;
  }
  // A string at depth 3 or deeper, or at depth 2 after an empty key, fails with 9 and stops the
  // parse. In string_too_deep, "z":"s" sits at depth 3, and by then name already holds "n".
  int handle_string_i(const char* s, size_t n) override {
    if (states_.size() == 1) {
      JSON_State_Ex& top = states_.back();
      if (top.key == KEY_NAME) result_->name.assign(s, n);
      if (top.key == KEY_HOST) result_->host.assign(s, n);
      top.masks |= top.key;
      return 1;
    }
    if (states_.size() == 2 && !states_.back().name.empty()) {
      result_->env[states_.back().name].assign(s, n);
      return 1;
    }
    return fail(9);
  }
  int handle_end_map_i() override {
    if (states_.empty()) return fail(3);
    // Only the top frame checks the mask. In required_missing, masks is KEY_HOST = 2, and 2 & 1 =
    // 0 leads to fail(7).
    if (states_.size() == 1 && (states_.back().masks & REQUIRED) != REQUIRED) return fail(7);
    states_.pop_back();
    return 1;
  }

 private:
  // Walks the table up to its nullptr row. Comparing lengths first stops prefixes such as "nam"
  // from matching "name". Any key not in the table gives 0.
  static uint64_t key_bit(const char* s, size_t n) {
    static const struct {
      const char* key;
      uint64_t bit;
    } table[] = {{"name", KEY_NAME}, {"host", KEY_HOST}, {nullptr, 0}};
    for (auto* row = table; row->key; ++row)
      if (std::strlen(row->key) == n && std::memcmp(row->key, s, n) == 0) return row->bit;
    return 0;
  }
  int fail(int err) {
    err_ = err;
    return 0;
  }

  Result result_;
  std::vector<JSON_State_Ex> states_;
};

struct Case {
  const char* name;
  std::string input;
  YAJL_Handler::Parse_Status status;
  int err;  // the parser's own reason
  // An empty value skips the error() check here, since stopped cases are judged by err alone.
  const char* error;
  Settings expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Frame : public testing::TestWithParam<Case> {};

TEST_P(Frame, Parses) {
  const Case& c = GetParam();
  // make_unique_nothrow may yield null, so the test stops at once if the allocation failed.
  auto parser = make_unique_nothrow<Settings_Parser>();
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->parse(c.input), c.status) << parser->error();
  EXPECT_EQ(parser->err_, c.err);
  if (*c.error) {
    EXPECT_NE(parser->error().find(c.error), std::string::npos) << parser->error();
  }
  // The Result is taken before the parser is destroyed; reading it afterwards checks that it keeps
  // the record alive by itself.
  YAJL_Parser<Settings>::Result r = parser->result();
  parser.reset();  // the record outlives its parser
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(r->name, c.expected.name);
  EXPECT_EQ(r->host, c.expected.host);
  EXPECT_EQ(r->env, c.expected.env);
}

const auto OK = YAJL_Handler::PARSE_OK;
const auto STOPPED = YAJL_Handler::PARSE_CANCELLED;
const auto ERR = YAJL_Handler::PARSE_ERROR;

// nested_objects(2) gives {"a":{"a":"x"}}, with depth levels of objects around a single string.
std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"a":)";
  s += "\"x\"";
  for (int i = 0; i < depth; ++i) s += "}";
  return s;
}

// The error cases that end in the frame, such as arrays, a non-object root, EOF and depth, expect
// err 0 because the parser's own handlers never failed. The partly filled record is still checked.
INSTANTIATE_TEST_SUITE_P(
    Documents, Frame,
    testing::Values(
        Case{"full", R"({"name":"n","host":"h","env":{"A":"1","B":"2"},"n":5,"b":true})", OK, 0,
             "", {"n", "h", {{"A", "1"}, {"B", "2"}}}},
        Case{"later_duplicate_wins", R"({"name":"a","name":"b"})", OK, 0, "", {"b", "", {}}},
        Case{"required_missing", R"({"host":"h"})", STOPPED, 7, "", {"", "h", {}}},
        Case{"string_too_deep", R"({"name":"n","x":{"y":{"z":"s"}}})", STOPPED, 9, "",
             {"n", "", {}}},
        // An array where a string is wanted must not leave its last element.
        Case{"array_for_string", R"({"name":["a","b"]})", ERR, 0, "array not expected", {}},
        Case{"array_under_unknown_key", R"({"name":"n","list":[1]})", ERR, 0,
             "array not expected", {"n", "", {}}},
        Case{"top_level_array", R"(["name"])", ERR, 0, "top level is not an object", {}},
        Case{"top_level_string", R"("name")", ERR, 0, "top level is not an object", {}},
        Case{"truncated", R"({"name":"n")", ERR, 0, "premature EOF", {"n", "", {}}},
        Case{"deep_objects", nested_objects(1000), ERR, 0, "nested deeper than 128", {}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(YAJL_Parser, FrameStackStaysWithinTheNestingLimit) {
  Settings_Parser p;
  EXPECT_EQ(p.parse(nested_objects(100000)), YAJL_Handler::PARSE_ERROR);
  // Even with 100000 nested objects, the frame stack stops growing at MAX_DEPTH, because the depth
  // error ends the parse before another start_map reaches the handler.
  EXPECT_EQ(p.deepest_, YAJL_Handler::MAX_DEPTH);
}

TEST(YAJL_Parser, ResultIsShared) {
  Settings_Parser p;
  ASSERT_EQ(p.parse(std::string(R"({"name":"n"})")), YAJL_Handler::PARSE_OK);
  auto a = p.result();
  auto b = p.result();
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
