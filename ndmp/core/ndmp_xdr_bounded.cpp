#include "ndmp/core/ndmp_xdr_common.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The most a decoder commits to before the bytes that fill it have arrived,
// when the stream cannot say how much is left.
constexpr size_t chunk_bytes = 64 * 1024;

struct Mem_Ops {
  const void* aligned;
  const void* unaligned;
};

// The library picks one of two memory-stream operation tables by the
// alignment of the buffer; learn both once by making one of each.
Mem_Ops probe_mem_ops() {
  alignas(8) static char probe[8];
  XDR x;
  Mem_Ops ops{};
  xdrmem_create(&x, probe, 4, XDR_DECODE);
  ops.aligned = x.x_ops;
  xdrmem_create(&x, probe + 1, 4, XDR_DECODE);
  ops.unaligned = x.x_ops;
  return ops;
}

thread_local ndmp_alloc_budget* current_budget = nullptr;

// What the allocator really takes for a block of `size` bytes: a header
// word, rounding to 16 and a smallest chunk.
unsigned long long heap_cost(size_t size) {
  unsigned long long cost = (static_cast<unsigned long long>(size) + 8 + 15) & ~15ULL;
  return std::max(cost, 32ULL);
}

bool_t charge(unsigned long long bytes) {
  ndmp_alloc_budget* b = current_budget;
  if (b == nullptr) return TRUE;
  unsigned long long record = b->record_bytes != nullptr ? *b->record_bytes : 0;
  unsigned long long limit = NDMP_ALLOC_BUDGET_PER_BYTE * record + NDMP_ALLOC_BUDGET_BASE;
  if (b->exceeded || bytes > limit - std::min(limit, b->charged)) {
    b->exceeded = 1;
    return FALSE;
  }
  b->charged += bytes;
  return TRUE;
}

bool_t skip_padding(XDR* xdrs, size_t len) {
  char pad[BYTES_PER_XDR_UNIT];
  u_int rem = static_cast<u_int>(len % BYTES_PER_XDR_UNIT);
  return rem == 0 || XDR_GETBYTES(xdrs, pad, BYTES_PER_XDR_UNIT - rem);
}

// Reads `len` opaque bytes and their padding into *cpp, allocating when *cpp
// is null. `nul` reserves and sets a terminating zero byte (strings).
bool_t decode_opaque(XDR* xdrs, char** cpp, u_int len, bool nul) {
  u_int left = ndmp_xdr_bytes_left(xdrs);
  if (left != UINT32_MAX && len > left) return FALSE;

  if (*cpp != nullptr) {  // the caller supplied the buffer
    if (!xdr_opaque(xdrs, *cpp, len)) return FALSE;
    if (nul) (*cpp)[len] = '\0';
    return TRUE;
  }

  size_t want = static_cast<size_t>(len) + (nul ? 1 : 0);
  size_t cap = left != UINT32_MAX ? want : std::min(want, chunk_bytes);
  if (!ndmp_alloc_budget_charge(cap)) return FALSE;
  char* buf = static_cast<char*>(malloc(cap));
  if (buf == nullptr) return FALSE;

  bool_t ok = TRUE;
  if (left != UINT32_MAX) {
    ok = xdr_opaque(xdrs, buf, len);
  } else {
    // Grow only as fast as the bytes really arrive.
    size_t have = 0;
    while (ok && have < len) {
      size_t n = std::min<size_t>(len - have, chunk_bytes);
      if (have + n > cap) {
        size_t grown = std::min(std::max(cap * 2, have + n), want);
        if (!ndmp_alloc_budget_charge_growth(cap, grown)) {
          ok = FALSE;
          break;
        }
        char* more = static_cast<char*>(realloc(buf, grown));
        if (more == nullptr) {
          ok = FALSE;
          break;
        }
        buf = more;
        cap = grown;
      }
      ok = XDR_GETBYTES(xdrs, buf + have, static_cast<u_int>(n));
      have += n;
    }
    ok = ok && skip_padding(xdrs, len);
  }
  if (!ok) {
    free(buf);
    return FALSE;
  }
  if (nul) buf[len] = '\0';
  *cpp = buf;
  return TRUE;
}

// Resizes the element block of an array being decoded, zeroing the new tail
// so that a failure part way leaves elements the free walk can release.
bool_t grow_elements(char** addrp, u_int* sizep, u_int count, u_int elsize) {
  size_t old_size = static_cast<size_t>(*sizep) * elsize;
  size_t new_size = static_cast<size_t>(count) * elsize;
  if (*addrp == nullptr ? !ndmp_alloc_budget_charge(new_size)
                        : !ndmp_alloc_budget_charge_growth(old_size, new_size))
    return FALSE;
  char* more = static_cast<char*>(realloc(*addrp, static_cast<size_t>(count) * elsize));
  if (more == nullptr) return FALSE;
  memset(more + static_cast<size_t>(*sizep) * elsize, 0,
         static_cast<size_t>(count - *sizep) * elsize);
  *addrp = more;
  *sizep = count;
  return TRUE;
}

}  // namespace

extern "C" {

void ndmp_alloc_budget_init(ndmp_alloc_budget* budget, const unsigned long* record_bytes) {
  budget->record_bytes = record_bytes;
  budget->charged = 0;
  budget->exceeded = 0;
  budget->outer = nullptr;
  budget->depth = 0;
  budget->cut_strings = 0;
}

void ndmp_alloc_budget_enter(ndmp_alloc_budget* budget) {
  if (current_budget == budget) {  // entered again from inside
    budget->depth++;
    return;
  }
  budget->outer = current_budget;
  budget->depth = 0;
  current_budget = budget;
}

void ndmp_alloc_budget_leave(ndmp_alloc_budget* budget) {
  if (current_budget != budget) return;
  if (budget->depth > 0) {
    budget->depth--;
    return;
  }
  current_budget = budget->outer;
  budget->outer = nullptr;
}

bool_t ndmp_alloc_budget_charge(size_t size) { return charge(heap_cost(size)); }

bool_t ndmp_alloc_budget_charge_growth(size_t old_size, size_t new_size) {
  if (new_size <= old_size) return TRUE;
  return charge(heap_cost(new_size) - heap_cost(old_size));
}

u_int ndmp_xdr_bytes_left(XDR* xdrs) {
  static const Mem_Ops mem_ops = probe_mem_ops();
  const void* ops = xdrs->x_ops;
  if (ops == mem_ops.aligned || ops == mem_ops.unaligned) return xdrs->x_handy;
  return UINT32_MAX;
}

bool_t ndmp_xdr_string(XDR* xdrs, char** cpp, u_int maxsize) {
  if (xdrs->x_op != XDR_DECODE) return xdr_string(xdrs, cpp, maxsize);
  u_int len;
  if (!xdr_u_int(xdrs, &len) || len > maxsize || len == UINT32_MAX) return FALSE;
  if (!decode_opaque(xdrs, cpp, len, true)) return FALSE;
  if (current_budget != nullptr && memchr(*cpp, '\0', len) != nullptr) current_budget->cut_strings++;
  return TRUE;
}

bool_t ndmp_xdr_bytes(XDR* xdrs, char** cpp, u_int* sizep, u_int maxsize) {
  if (xdrs->x_op != XDR_DECODE) return xdr_bytes(xdrs, cpp, sizep, maxsize);
  u_int len;
  if (!xdr_u_int(xdrs, &len) || len > maxsize) return FALSE;
  *sizep = len;
  if (len == 0) return TRUE;
  if (!decode_opaque(xdrs, cpp, len, false)) {
    // Nothing was kept: the free walk must not see a length without bytes.
    if (*cpp == nullptr) *sizep = 0;
    return FALSE;
  }
  return TRUE;
}

bool_t ndmp_xdr_array(XDR* xdrs, char** addrp, u_int* sizep, u_int maxsize, u_int elsize,
                      xdrproc_t elproc) {
  if (xdrs->x_op != XDR_DECODE) return xdr_array(xdrs, addrp, sizep, maxsize, elsize, elproc);
  u_int count;
  if (!xdr_u_int(xdrs, &count) || count > maxsize) return FALSE;
  if (elsize == 0 || count > UINT_MAX / elsize) return FALSE;

  if (*addrp != nullptr) {  // the caller supplied the elements
    *sizep = count;
    for (u_int i = 0; i < count; i++)
      if (!(*elproc)(xdrs, *addrp + static_cast<size_t>(i) * elsize)) return FALSE;
    return TRUE;
  }

  *sizep = 0;
  if (count == 0) return TRUE;
  u_int left = ndmp_xdr_bytes_left(xdrs);
  // Every element takes at least one XDR unit on the wire.
  if (left != UINT32_MAX && count > left / BYTES_PER_XDR_UNIT) return FALSE;
  u_int step = left != UINT32_MAX
                   ? count
                   : std::min<u_int>(count, std::max<u_int>(1, chunk_bytes / elsize));
  if (!grow_elements(addrp, sizep, step, elsize)) return FALSE;
  for (u_int i = 0; i < count; i++) {
    if (i == *sizep &&
        !grow_elements(addrp, sizep, std::min<u_int>(count, std::max(*sizep * 2, i + 1)), elsize))
      return FALSE;
    if (!(*elproc)(xdrs, *addrp + static_cast<size_t>(i) * elsize)) return FALSE;
  }
  return TRUE;
}

}  // extern "C"
