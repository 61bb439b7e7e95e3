/*
 * Defines one do-nothing XDR codec, plus a wrapper named for each listed empty body that calls it
 * and returns TRUE.
 */
#include "ndmp/core/ndmp9_no_arguments.h"

extern "C" {

bool_t xdr_ndmp9_no_arguments(XDR*, void*) { return TRUE; }

#define NDMP9_DEFINE_EMPTY_CODEC(body) \
  bool_t xdr_ndmp9_##body(XDR* xdrs, void* objp) { return xdr_ndmp9_no_arguments(xdrs, objp); }
NDMP9_EMPTY_BODIES(NDMP9_DEFINE_EMPTY_CODEC)
#undef NDMP9_DEFINE_EMPTY_CODEC
}
