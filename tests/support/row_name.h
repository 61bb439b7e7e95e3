// Table rows with a `name` member print as that name in test results:
// put `using test::operator<<;` in the namespace of the rows. Their tests
// are named by it too, with Row_Test_Name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace test {

template <typename Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(os << row.name) {
  return os << row.name;
}

// The name of a table row's test, from the row's `name`: every run of
// characters other than letters and digits becomes one '_'. Rows of one
// table need names that differ in their letters and digits.
struct Row_Test_Name {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string out;
    for (const char c : std::string(info.param.name)) {
      if (std::isalnum(static_cast<unsigned char>(c)))
        out += c;
      else if (!out.empty() && out.back() != '_')
        out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
  }
};

}  // namespace test

