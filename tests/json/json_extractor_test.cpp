// Reading members through the extractors: every target type against a
// present, a missing and a mistyped member, with and without throwing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json_spirit/json_extractor.h"

using namespace json_spirit;

namespace {

// RED is 1 and GREEN 2, so the enum row reads the integer 2 as GREEN while the string "GREEN" is
// the mistyped member.
enum Colour { RED = 1, GREEN = 2 };

// A member of the right type that reads as `expected`, one of another type,
// and the preset that must survive a failed read.
template <typename T>
struct Target_Case {
  const char* name;
  Value present;
  T expected;
  Value wrong;
  T preset;
};

// The values index keys[] in run_matrix, so their order must match "present", "missing", "wrong".
enum Member { PRESENT, MISSING, WRONG };

template <typename Extractor_Maker, typename T>
void run_matrix(Extractor_Maker make, const Target_Case<T>& c) {
  // The extra "other" member keeps the object from holding only the keys under test.
  Object obj{{"present", c.present}, {"wrong", c.wrong}, {"other", "x"}};
  const char* keys[] = {"present", "missing", "wrong"};
  for (bool throws : {false, true}) {
    for (Member m : {PRESENT, MISSING, WRONG}) {
      SCOPED_TRACE(std::string(c.name) + (throws ? " throwing, " : " not throwing, ") + keys[m]);
      // Each pass starts from the preset, so a refused read shows as an unchanged target.
      T target = c.preset;
      bool threw = false;
      try {
        make(obj, throws)(keys[m], target);
      } catch (const std::exception& e) {
        threw = true;
        // Whatever is thrown must name the key it failed on.
        EXPECT_NE(std::string(e.what()).find(keys[m]), std::string::npos) << e.what();
      }
      // Missing and mistyped members both throw, and only when throwing is asked for.
      EXPECT_EQ(threw, throws && m != PRESENT);
      // A refused read leaves the preset in place in both modes.
      EXPECT_TRUE(target == (m == PRESENT ? c.expected : c.preset));
    }
  }
}

// The conditional needs extract and extract_or_throw to yield one type.
auto const_maker = [](const Object& obj, bool throws) { return throws ? extract_or_throw(obj) : extract(obj); };
// Over a non-const Object, the flag picks throwing or quiet reads.
auto mutable_maker = [](Object& obj, bool throws) { return Object_Extractor(obj, throws ? FG_THROW : FG_NOTHROW); };

TEST(JsonExtractor, MatrixOfTargets) {
  run_matrix(const_maker, Target_Case<std::string>{"string", "text", "text", 5, "preset"});
  run_matrix(const_maker, Target_Case<int>{"int", -7, -7, "7", 99});
  run_matrix(const_maker, Target_Case<unsigned int>{"unsigned", 4294967295u, 4294967295u, 1.5, 99});
  run_matrix(const_maker, Target_Case<long>{"long", INT64_MIN, INT64_MIN, true, 99});
  // A null Value() serves as the mistyped member.
  run_matrix(const_maker, Target_Case<unsigned long>{"unsigned long", UINT64_MAX, UINT64_MAX, Value(), 99});
  run_matrix(const_maker, Target_Case<uint16_t>{"u16", 10000, 10000, "10000", 1});
  // The integer 1 is not taken as a bool.
  run_matrix(const_maker, Target_Case<bool>{"bool", true, true, 1, false});
  // An integer reads into a double (2 gives 2.0), but the string "2" is refused.
  run_matrix(const_maker, Target_Case<double>{"double", 2, 2.0, "2", 0.5});
  run_matrix(const_maker, Target_Case<Colour>{"enum", 2, GREEN, "GREEN", RED});
  run_matrix(const_maker, Target_Case<Array>{"array", Array{1, "a"}, Array{1, "a"}, Object{}, Array{0}});
  run_matrix(const_maker, Target_Case<Object>{"object", Object{{"k", 1}}, Object{{"k", 1}}, Array{}, Object{}});
  run_matrix(mutable_maker, Target_Case<int>{"mutable int", 3, 3, "3", 99});
  run_matrix(mutable_maker, Target_Case<long>{"mutable long", -3, -3, Array{}, 99});
  run_matrix(mutable_maker, Target_Case<std::string>{"mutable string", "s", "s", false, "preset"});
}

// Unlike value targets, a pointer target is set to nullptr when its member is missing or mistyped,
// even if it pointed somewhere before.
TEST(JsonExtractor, PointerTargetsPointIntoTheObject) {
  Object obj{{"s", "text"}, {"a", Array{1}}, {"o", Object{}}, {"n", 1}};
  const std::string* s = nullptr;
  const Array* a = nullptr;
  const Object* o = nullptr;
  const std::string* missing = &obj.at("s").get_str();
  const Array* wrong = &obj.at("a").get_array();
  extract(obj)("s", s)("a", a)("o", o)("none", missing)("n", wrong);
  EXPECT_EQ(s, &obj.at("s").get_str());
  EXPECT_EQ(a, &obj.at("a").get_array());
  EXPECT_EQ(o, &obj.at("o").get_obj());
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(wrong, nullptr);
  // An integer member is refused for a string pointer when throwing.
  EXPECT_THROW(extract_or_throw(obj)("n", s), std::exception);

  // The mutable extractor gives pointers through which the member changes.
  std::string* ms = nullptr;
  extract_or_throw(obj)("s", ms);
  *ms = "changed";
  EXPECT_EQ(obj.at("s").get_str(), "changed");
  // object_get_any_ptr points into the member, or gives nullptr for a mistyped one.
  EXPECT_EQ(object_get_any_ptr<const Array>(obj, "a"), &obj.at("a").get_array());
  EXPECT_EQ(object_get_any_ptr<const Array>(obj, "s"), nullptr);
}

TEST(JsonExtractor, ChainStopsAtTheFailingKeyWithEarlierTargetsFilled) {
  const Object obj{{"host", "filer"}, {"port", "10000"}, {"ssl", true}};
  std::string host;
  int port = -1;
  bool ssl = false;
  try {
    extract_or_throw(obj)("host", host)("port", port)("ssl", ssl);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // The message quotes the key, then gives the member's type and the type wanted.
    EXPECT_STREQ(e.what(), "key \"port\": string, not integer");
  }
  EXPECT_EQ(host, "filer");
  // The chain stopped at "port": "host" was filled, "port" kept -1 and "ssl" was never read.
  EXPECT_EQ(port, -1);
  EXPECT_FALSE(ssl);

  // Without throwing the chain goes on past it.
  extract(obj)("port", port)("ssl", ssl);
  // The quiet chain refuses "port" but still reads "ssl".
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(ssl);
}

// Numbers that do not fit the target are refused, never cut.
TEST(JsonExtractor, IntegersOutOfTheTargetRangeAreRefused) {
  // Each key spells its value; 2^32+1 fits a 64-bit long but no 32-bit target.
  const Object obj{{"2^32+1", uint64_t{4294967297}}, {"2^31", int64_t{2147483648}}, {"-1", -1},
                   {"2^64-1", UINT64_MAX}, {"-2^63", INT64_MIN}, {"1.0", 1.0}};
  // Example: 2^31 (2147483648) exceeds int but fits unsigned, whose top is 4294967295; -1 fits
  // only signed targets; 1.0 is a double and no integer target takes it.
  const struct {
    const char* key;
    bool int_ok, unsigned_ok, long_ok, unsigned_long_ok;
  } cases[] = {
      {"2^32+1", false, false, true, true}, {"2^31", false, true, true, true},
      {"-1", true, false, true, false},     {"2^64-1", false, false, false, true},
      {"-2^63", false, false, true, false}, {"1.0", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int i = 7;
    unsigned u = 7;
    long l = 7;
    unsigned long ul = 7;
    // The lambda keeps a successful throwing read in i, u, l or ul, which the quiet checks below
    // compare against.
    auto ok = [&](auto& target) {
      try {
        extract_or_throw(obj)(c.key, target);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    EXPECT_EQ(ok(i), c.int_ok);
    EXPECT_EQ(ok(u), c.unsigned_ok);
    EXPECT_EQ(ok(l), c.long_ok);
    EXPECT_EQ(ok(ul), c.unsigned_long_ok);
    // The quiet path agrees and leaves refused targets alone.
    int qi = 7;
    unsigned long qul = 7;
    // One quiet chain reads the same key into two targets; a refusal in the first does not stop
    // the second.
    extract(obj)(c.key, qi)(c.key, qul);
    EXPECT_EQ(qi, c.int_ok ? i : 7);
    EXPECT_EQ(qul, c.unsigned_long_ok ? ul : 7);
  }
  // The extreme values that do fit come through exactly.
  int i = 0;
  extract_or_throw(obj)("-1", i);
  EXPECT_EQ(i, -1);
  unsigned long ul = 0;
  extract_or_throw(obj)("2^64-1", ul);
  EXPECT_EQ(ul, UINT64_MAX);
}

TEST(JsonExtractor, GetOrDefault) {
  const Object obj{{"n", 5}, {"b", true}, {"s", "x"}};
  EXPECT_EQ(object_get_or_default<unsigned long>(obj, "n", 9), 5u);
  EXPECT_EQ(object_get_or_default<unsigned long>(obj, "missing", 9), 9u);
  // A mistyped member gives the default, just as a missing one does.
  EXPECT_EQ(object_get_or_default<unsigned long>(obj, "s", 9), 9u);
  EXPECT_TRUE(object_get_or_default<bool>(obj, "b", false));
  EXPECT_TRUE(object_get_or_default<bool>(obj, "n", true));
}

}  // namespace
