// Table rows with a `name` member print as that name in test results:
// put `using test::operator<<;` in the namespace of the rows.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

namespace test {

template <typename Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(os << row.name) {
  return os << row.name;
}

}  // namespace test

namespace test {

// A row's name as a test's name: what is not a letter or digit becomes '_'.
inline std::string test_name_of(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

}  // namespace test
