/*
 * Finds a wire version's translation table and the row of one message in it, then runs a row's
 * translator under an allocation budget. reqrep_xlate_lookup_version picks the table from
 * reqrep_xlate_version_table. ndmp_reqrep_by_v9 or ndmp_reqrep_by_vx then scans that table row by
 * row, and a null table from an unknown version yields no row. ndmp_translate_within wraps one
 * translator call and clears the destination when the call fails.
 */
#include "ndmp/core/ndmp_translate.h"

#include <string.h>

const reqrep_xlate_version reqrep_xlate_version_table[] = {
    {2, ndmp2_reqrep_xlate_table},
    {3, ndmp3_reqrep_xlate_table},
    {4, ndmp4_reqrep_xlate_table},
    {0, nullptr},
};

const reqrep_xlate* reqrep_xlate_lookup_version(int protocol_version) {
  // The scan stops at the row of version 0 before comparing it, so asking for 0, 9 or any unlisted
  // version returns null.
  for (const reqrep_xlate_version* row = reqrep_xlate_version_table; row->protocol_version > 0;
       row++)
    if (row->protocol_version == protocol_version) return row->reqrep_xlate_table;
  return nullptr;
}

// Both lookups end at the row whose version 9 number is 0; a version
// without a table offers nothing.
const reqrep_xlate* ndmp_reqrep_by_v9(const reqrep_xlate* table, int v9_message) {
  if (table == nullptr) return nullptr;
  for (const reqrep_xlate* row = table; row->v9_message != 0; row++)
    if (row->v9_message == v9_message) return row;
  return nullptr;
}

const reqrep_xlate* ndmp_reqrep_by_vx(const reqrep_xlate* table, int vx_message) {
  if (table == nullptr) return nullptr;
  for (const reqrep_xlate* row = table; row->v9_message != 0; row++)
    if (row->vx_message == vx_message) return row;
  return nullptr;
}

int ndmp_xtox_no_arguments(const void*, void*) { return 0; }

int ndmp_translate_within(reqrep_xlate_fn fn, const void* src, void* dst, xdrproc_t dst_codec,
                          size_t dst_size, ndmp_alloc_budget* budget) {
  if (budget != nullptr) ndmp_alloc_budget_enter(budget);
  int rc = fn(src, dst);
  if (budget != nullptr) ndmp_alloc_budget_leave(budget);
  // Only a negative result clears the destination; a positive count of passed-through enumeration
  // values keeps the translated body. The memset runs even without a codec, so the destination
  // always ends zeroed.
  if (rc < 0) {
    if (dst_codec != nullptr) xdr_free(dst_codec, static_cast<char*>(dst));
    memset(dst, 0, dst_size);
  }
  return rc;
}
