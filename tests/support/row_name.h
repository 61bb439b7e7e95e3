// Table rows with a `name` member print as that name in test results:
// put `using test::operator<<;` in the namespace of the rows.
#pragma once

#include <ostream>

namespace test {

template <typename Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(os << row.name) {
  return os << row.name;
}

}  // namespace test
