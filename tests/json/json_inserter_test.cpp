// Building objects and arrays, the object filter and alert parameters.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "json_spirit/json_array_filter.h"
#include "json_spirit/json_inserter.h"
#include "json_spirit/json_params_helper.h"
#include "json_spirit/json_value_builders.h"
#include "platform/json_value/json_writer.h"

using namespace json_spirit;

namespace {

// The compact dump text serves as the expected form in every check.
std::string text(const Value& v) { return JSON_Dump(v).str(); }

TEST(JsonInserter, InsertsReplacesAndSkips) {
  Object obj{{"keep", "old"}, {"list", "old"}};
  // The repeated key "a" ends as 2, so a later insert replaces the earlier value.
  insert(obj)("a", 1)("a", 2)("s", std::string("x"))("n", UINT64_MAX);
  Object_Inserter ins(obj);
  // skip_if with true leaves "keep" at "old"; with false its array replaces the string in "list".
  ins("v", Value("y"))("keep", skip_if(Array{1}, true))("list", skip_if(Array{1, 2}, false));
  EXPECT_EQ(text(Value(obj)),
            R"({"a":2,"keep":"old","list":[1,2],"n":18446744073709551615,"s":"x","v":"y"})");

  // The inserter converts to a reference and a pointer to the object it fills, not to a copy of
  // it.
  const Object& cref = ins;
  const Object* cptr = ins;
  EXPECT_EQ(&cref, &obj);
  EXPECT_EQ(cptr, &obj);
}

TEST(JsonInserter, MakerBuildsAStringObject) {
  Value v = Object_Maker()("vol", "/vol/a")("bak", "x.1.bak");
  EXPECT_EQ(text(v), R"({"bak":"x.1.bak","vol":"/vol/a"})");

  Object_Maker m;
  m("a", "1")("a", "2")("null", nullptr);
  EXPECT_EQ(text(m), R"({"a":"2","null":null})");
  // The conversion copies the maker's object, so the later insert into the maker does not reach
  // copy.
  Value copy = m;  // a plain value copy is its own object
  m("b", "3");
  EXPECT_EQ(text(copy), R"({"a":"2","null":null})");

  // A maker cannot be copied: the copy's inserter would fill the source.
  static_assert(!std::is_copy_constructible_v<Object_Maker>);
  static_assert(!std::is_move_constructible_v<Object_Maker>);
  static_assert(!std::is_copy_assignable_v<Object_Maker>);
}

TEST(JsonInserter, NewContainersReplaceWhatTheValueHeld) {
  Value v("old");
  // to_new_object throws away the string "old" and returns the new empty object for filling.
  to_new_object(v)["k"] = 1;
  EXPECT_EQ(text(v), R"({"k":1})");
  Array& a = to_new_array(v);
  EXPECT_EQ(text(v), "[]");
  append_new_object(a)["x"] = 1;
  // Appending an object with no members still adds {} to the array.
  append_new_object(a);
  EXPECT_EQ(text(v), R"([{"x":1},{}])");
}

TEST(JsonInserter, FilterVisitsTheObjectElementsInOrder) {
  const struct {
    const char* name;
    Array array;
    std::vector<std::string> visited;
  } cases[] = {
      {"mixed", Array{1, Object{{"x", 1}}, "s", Object{}}, {R"({"x":1})", "{}"}},
      {"none", Array{1, Array{}, Value()}, {}},
      {"empty", Array{}, {}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> visited;
    // Piping through get_obj yields only the object elements, by reference, passing over numbers,
    // strings, arrays and nulls.
    for (Object& o : c.array | get_obj) visited.push_back(text(Value(o)));
    EXPECT_EQ(visited, c.visited);
  }
  Array a{Object{}, 2};
  // Elements are visited by reference, so the change lands in the array itself.
  for (Object& o : a | get_obj) o["seen"] = true;
  EXPECT_EQ(text(Value(a)), R"([{"seen":true},2])");
}

TEST(JsonInserter, ParamsToArrayReplacesTheResult) {
  Value params("old");
  // Earlier contents of params are replaced, not extended.
  params_to_array(params, "filer", 10000);
  EXPECT_EQ(text(params), R"(["filer",10000])");
  params_to_array(params, std::string("/vol/a"));
  EXPECT_EQ(text(params), R"(["/vol/a"])");
}

}  // namespace
