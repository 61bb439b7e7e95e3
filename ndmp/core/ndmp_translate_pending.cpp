// Message translators not written yet. Each says that it cannot translate,
// so the dispatcher answers with an error instead of passing on an empty
// body. A family's line goes when its translators are written.
#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"

#define NDMP_PENDING_XLATE_PAIR(V, body, vx_type, v9_type)           \
  int ndmp_##V##to9_##body(const vx_type*, v9_type*) { return -1; } \
  int ndmp_9to##V##_##body(const v9_type*, vx_type*) { return -1; }

NDMP2_DATA_NOTIFY_LOG_FH_XLATE(NDMP_PENDING_XLATE_PAIR)
NDMP3_DATA_NOTIFY_LOG_FH_XLATE(NDMP_PENDING_XLATE_PAIR)
NDMP4_DATA_NOTIFY_LOG_FH_XLATE(NDMP_PENDING_XLATE_PAIR)
