/*
 * Codes each version's 64-bit quantity on the wire as two 32-bit words, high word first, through
 * one shared helper. All four exported codecs can share it because every version's quad is the
 * same uint64_t.
 */
#include "ndmp/core/ndmp_xdr_common.h"

namespace {

// Explicit 32-bit halves: the library's long primitives truncate or
// zero-extend on 64-bit hosts, which would corrupt offsets above 2 GiB.
bool_t xdr_u_quad_halves(XDR* xdrs, uint64_t* objp) {
  uint32_t high, low;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      high = static_cast<uint32_t>(*objp >> 32);
      low = static_cast<uint32_t>(*objp & 0xffffffffu);
      return xdr_u_int32_t(xdrs, &high) && xdr_u_int32_t(xdrs, &low);
    case XDR_DECODE:
      if (!xdr_u_int32_t(xdrs, &high) || !xdr_u_int32_t(xdrs, &low)) return FALSE;
      *objp = (static_cast<uint64_t>(high) << 32) | low;
      return TRUE;
    case XDR_FREE:
      // A plain integer owns no memory, so freeing has nothing to release.
      return TRUE;
  }
  // Any operation other than encode, decode or free fails.
  return FALSE;
}

}  // namespace

extern "C" {
bool_t xdr_ndmp2_u_quad(XDR* xdrs, ndmp2_u_quad* objp) { return xdr_u_quad_halves(xdrs, objp); }
bool_t xdr_ndmp3_u_quad(XDR* xdrs, ndmp3_u_quad* objp) { return xdr_u_quad_halves(xdrs, objp); }
bool_t xdr_ndmp4_u_quad(XDR* xdrs, ndmp4_u_quad* objp) { return xdr_u_quad_halves(xdrs, objp); }
bool_t xdr_ndmp9_u_quad(XDR* xdrs, ndmp9_u_quad* objp) { return xdr_u_quad_halves(xdrs, objp); }
}
