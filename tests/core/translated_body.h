// A zeroed translation destination that its codec's free walk releases at
// the end of the scope, as the message free routine would; and the pieces
// that source bodies are built from.
#pragma once

#include <rpc/rpc.h>

#include <cstring>

#include "support/xdr_streams.h"

namespace test {

template <typename T>
struct Translated {
  T v;
  xdrproc_t codec;
  explicit Translated(bool_t (*c)(XDR*, T*)) : codec(proc(c)) { std::memset(&v, 0, sizeof v); }
  Translated(const Translated&) = delete;
  Translated& operator=(const Translated&) = delete;
  ~Translated() { xdr_free(codec, reinterpret_cast<char*>(&v)); }
  T* operator->() { return &v; }
};

// Source bodies point at literals; translators never change their source.
inline char* text(const char* s) { return const_cast<char*>(s); }

}  // namespace test
