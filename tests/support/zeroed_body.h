// Room for the body of any message of any version, zeroed as a decoder
// expects to find it.
#pragma once

#include <cstring>

#include <rpc/rpc.h>

#include "ndmp/core/ndmp_msg_buf.h"

namespace test {

struct Zeroed_Body {
  ndmp_msg_body u;
  Zeroed_Body() { std::memset(&u, 0, sizeof u); }
  Zeroed_Body(const Zeroed_Body&) = delete;
  Zeroed_Body& operator=(const Zeroed_Body&) = delete;
};

// The same, released through its codec at the end of the scope, as the
// message free routine would.
struct Owned_Body : Zeroed_Body {
  xdrproc_t codec;
  explicit Owned_Body(xdrproc_t c) : codec(c) {}
  ~Owned_Body() { xdr_free(codec, reinterpret_cast<char*>(&u)); }
};

}  // namespace test
