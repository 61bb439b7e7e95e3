/*
 * Replaces zstd's one-shot compress and decompress entry points for the whole test program. While
 * a Codec_Fault is alive, each call throws std::bad_alloc. Otherwise each call is passed to the
 * next definition of the same symbol in the dynamic linker's search order. The flag is atomic
 * because codec calls may run on worker threads.
 */
#include "codec_fault.h"

#include <dlfcn.h>
#include <zstd.h>

#include <atomic>
#include <new>

namespace {
std::atomic<bool> failing{false};
}

// Take the place of zstd's for the whole program.
extern "C" size_t ZSTD_compress2(ZSTD_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t length) {
  if (failing) throw std::bad_alloc();
  typedef size_t (*Real)(ZSTD_CCtx*, void*, size_t, const void*, size_t);
  // This is a function-local static, so the lookup runs once, on the first call that does not
  // throw.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ZSTD_compress2"));
  return real(cctx, dst, capacity, src, length);
}

extern "C" size_t ZSTD_decompressDCtx(ZSTD_DCtx* dctx, void* dst, size_t capacity, const void* src, size_t length) {
  if (failing) throw std::bad_alloc();
  typedef size_t (*Real)(ZSTD_DCtx*, void*, size_t, const void*, size_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ZSTD_decompressDCtx"));
  return real(dctx, dst, capacity, src, length);
}

namespace test {

Codec_Fault::Codec_Fault() { failing = true; }
Codec_Fault::~Codec_Fault() { failing = false; }

}  // namespace test
