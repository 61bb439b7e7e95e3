// Percent-encoding and query strings, against texts written by hand.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "brt/http_helpers.h"
#include "brt/http_query_string_builder.h"

namespace {

// As the cases show, flag 1 encodes '/', 2 writes a space as '+', 4 gives uppercase hex, and
// higher bits let single punctuation marks through; with 0 everything but letters, digits and -_.~
// becomes lowercase %xx.
TEST(HttpEncode, InputAndFlagsToOutput) {
  const struct {
    const char* input;
    unsigned long flags;
    const char* output;
  } cases[] = {
      {"a b/c", 3, "a+b%2fc"},
      {"a b/c", 0, "a%20b/c"},
      {"a b/c", 1, "a%20b%2fc"},
      {"a b/c", 2, "a+b/c"},
      {"AZaz09-_.~", 3, "AZaz09-_.~"},
      {"\xC3\xA9", 0, "%c3%a9"},
      {"\xC3\xA9", 4, "%C3%A9"},
      {"\x01\x7F\xFF", 0, "%01%7f%ff"},
      {"+", 0, "%2b"},
      {"+", 0x2000, "+"},
      {"%", 0x7FFFF, "%25"},  // no flag lets '%' through
      {":()'*", 0, "%3a%28%29%27%2a"},
      {":()'*", 0x8 | 0x10 | 0x20 | 0x40 | 0x80, ":()'*"},
      {"!#$&,;=?@", 0, "%21%23%24%26%2c%3b%3d%3f%40"},
      {"!#$&,;=?@", 0x200 | 0x400 | 0x800 | 0x1000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000, "!#$&,;=?@"},
      {"=", 0x100, "%3d"},  // 0x100 does nothing
      {"a=b", 0x10000 | 0x4, "a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    // Writing through back_inserter appends to out.
    EXPECT_TRUE(http_encode_string_i(c.input, c.flags, std::back_inserter(out)));
    EXPECT_EQ(out, c.output);
  }
  std::string out = "kept";
  // Null and empty inputs return false and write nothing, so out keeps "kept".
  EXPECT_FALSE(http_encode_string_i(nullptr, 3, std::back_inserter(out)));
  EXPECT_FALSE(http_encode_string_i("", 3, std::back_inserter(out)));
  EXPECT_EQ(out, "kept");

  // A plain output iterator is advanced past what was written.
  char buf[16] = {};
  char* p = buf;
  // p is advanced in place, so afterwards it points past the five bytes written; the zero-filled
  // buf ends the string.
  EXPECT_TRUE(http_encode_string_i("a b", 0, p));
  EXPECT_EQ(p, buf + 5);
  EXPECT_STREQ(buf, "a%20b");
}

// The builder appends to a std::string through a back_insert_iterator.
typedef HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> Builder;

// Arguments for one builder call: key, value, whether to encode each, and a prefix written before
// the key.
struct Pair {
  const char* key;
  const char* val;
  bool encode_key;
  bool encode_val;
  const char* prefix;
};

TEST(QueryString, PairsToText) {
  const struct {
    const char* name;
    const char* start;  // what the query string already holds
    std::vector<Pair> pairs;
    const char* result;
  } cases[] = {
      {"first pair gets no separator", "", {{"uuid", "a b", true, true, nullptr}}, "uuid=a+b"},
      {"existing query gets a separator", "x=1", {{"uuid", "u", true, true, nullptr}}, "x=1&uuid=u"},
      {"pairs joined by &", "",
       {{"uuid", "u/1", true, true, nullptr}, {"module", "ndmp", true, true, nullptr}, {"resource_uuid", "r", true, true, nullptr}},
       "uuid=u%2f1&module=ndmp&resource_uuid=r"},
      {"null value gives the key alone", "", {{"flag", nullptr, true, true, nullptr}, {"k", "v", true, true, nullptr}}, "flag&k=v"},
      {"empty value gives key=", "", {{"k", "", true, true, nullptr}}, "k="},
      {"null and empty keys add nothing", "", {{nullptr, "v", true, true, nullptr}, {"", "v", true, true, nullptr}, {"k", "v", true, true, nullptr}}, "k=v"},
      {"unencoded key and value", "", {{"a b", "c&d", false, false, nullptr}}, "a b=c&d"},
      {"prefix encoded with the key", "", {{"id", "1", true, true, "f s/"}}, "f+s%2fid=1"},
      {"prefix copied with the key", "", {{"id", "1", false, true, "f s/"}}, "f s/id=1"},
      {"null prefix is skipped", "", {{"id", "1", false, false, nullptr}, {"b", "2", true, true, nullptr}}, "id=1&b=2"},
      {"empty prefix", "", {{"id", "1", true, true, ""}}, "id=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string qs = c.start;
    // The second argument says whether text already comes before, so '&' precedes the first pair
    // only then.
    Builder add(std::back_inserter(qs), !qs.empty());
    // As the cases show, a null value writes the key alone, an empty value writes "key=", a null
    // or empty key writes nothing, and the prefix follows the key's encoding flag.
    for (const Pair& p : c.pairs) add(p.key, p.val, p.encode_key, p.encode_val, p.prefix);
    EXPECT_EQ(qs, c.result);
  }
}

TEST(QueryString, ChainsWithDefaultEncoding) {
  std::string qs;
  // Called with only a key and value, both are encoded and the space becomes '+'.
  Builder(std::back_inserter(qs), false)("minor_resource_id", "vol 1")("x", "y");
  EXPECT_EQ(qs, "minor_resource_id=vol+1&x=y");
}

}  // namespace
