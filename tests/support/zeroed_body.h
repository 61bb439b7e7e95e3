// Room for the body of any message of any version, zeroed as a decoder
// expects to find it.
#pragma once

#include <cstring>

#include "ndmp/core/ndmp_msg_buf.h"

namespace test {

struct Zeroed_Body {
  ndmp_msg_body u;
  Zeroed_Body() { std::memset(&u, 0, sizeof u); }
  Zeroed_Body(const Zeroed_Body&) = delete;
  Zeroed_Body& operator=(const Zeroed_Body&) = delete;
};

}  // namespace test
