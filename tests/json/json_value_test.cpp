// What each constructor makes, and the typed accessors' refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/json_value/json_spirit_value.h"

using namespace json_spirit;

namespace {

// One constructor call together with the type and uint64 flag the result must report.
struct Construction_Case {
  const char* name;
  Value value;
  Value_type type;
  bool uint64;
};

TEST(JsonValue, ConstructorsMakeTheRightType) {
  // A null const char* must give a null value, not an empty string.
  const char* null_text = nullptr;
  // A char array that is not const must still become a string.
  char mutable_text[] = "m";
  const Construction_Case cases[] = {
      {"default", Value(), null_type, false},
      {"C string", Value("true"), str_type, false},
      {"mutable C string", Value(mutable_text), str_type, false},
      {"null C string", Value(null_text), null_type, false},
      {"std::string", Value(std::string("s")), str_type, false},
      {"bool", Value(false), bool_type, false},
      {"int", Value(-1), int_type, false},
      {"unsigned short", Value(static_cast<unsigned short>(65535)), int_type, false},
      {"unsigned", Value(4294967295u), int_type, false},
      {"long", Value(INT64_MIN), int_type, false},
      {"INT64_MAX as unsigned", Value(static_cast<uint64_t>(INT64_MAX)), int_type, false},
      {"UINT64_MAX", Value(UINT64_MAX), int_type, true},
      {"double", Value(0.5), real_type, false},
      {"object", Value(Object{{"a", 1}}), obj_type, false},
      {"array", Value(Array{1, "x"}), array_type, false},
  };
  // Only a value above INT64_MAX reports is_uint64; INT64_MAX passed as an unsigned type does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.type(), c.type);
    EXPECT_EQ(c.value.is_uint64(), c.uint64);
  }
  EXPECT_EQ(Value("true").get_str(), "true");
  EXPECT_EQ(Value(UINT64_MAX).get_uint64(), UINT64_MAX);
  EXPECT_EQ(Value(INT64_MIN).get_int64(), INT64_MIN);
}

TEST(JsonValue, TypedAccessorsRefuseOtherTypesAndRanges) {
  const Value s("x"), n(5), big(UINT64_MAX), neg(-1), real(1.5);
  EXPECT_THROW(s.get_obj(), std::exception);
  EXPECT_THROW(s.get_array(), std::exception);
  EXPECT_THROW(n.get_str(), std::exception);
  EXPECT_THROW(n.get_bool(), std::exception);
  EXPECT_THROW(real.get_int64(), std::exception);
  EXPECT_THROW(big.get_int64(), std::exception);
  EXPECT_THROW(big.get_int(), std::exception);
  EXPECT_THROW(neg.get_uint64(), std::exception);
  // 2^31 fits in int64 but not in int, so get_int refuses it.
  EXPECT_THROW(Value(int64_t{1} << 31).get_int(), std::exception);
  // An integer reads as a real without an error.
  EXPECT_EQ(n.get_real(), 5.0);
  // The message names both the type held and the one asked for.
  try {
    s.get_obj();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "value is string, not object");
  }
}

TEST(JsonValue, CopiesAreDeepAndSelfAssignmentFromAChildIsSafe) {
  Value a(Array{Object{{"k", "v"}}, 2});
  // The copy owns its own tree, so changing b leaves the inner object of a at "v".
  Value b = a;
  b.get_array()[0].get_obj()["k"] = "changed";
  EXPECT_EQ(a.get_array()[0].get_obj().at("k").get_str(), "v");

  // Assigning a value its own element must not read freed memory.
  a = a.get_array()[0];
  ASSERT_EQ(a.type(), obj_type);
  EXPECT_EQ(a.get_obj().at("k").get_str(), "v");
  // Moving an element of b into b itself must leave b as that element's integer.
  b = std::move(b.get_array()[1]);
  EXPECT_EQ(b.get_int(), 2);
}

}  // namespace
