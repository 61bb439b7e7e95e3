#ifndef NDMP_UNFORTUNATE_ERROR_H
#define NDMP_UNFORTUNATE_ERROR_H

#include "ndmp/core/ndmp9_xdr.h"

/* The version 3 and 4 tape and data get-state replies open with a validity
 * mask, so their error is the second word; this overlay reaches it. */
struct ndmp3_unfortunate_error {
  u_long invalid_probably;
  ndmp9_error error;
};

#endif
