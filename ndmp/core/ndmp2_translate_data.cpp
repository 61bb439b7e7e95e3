// Data service bodies between version 2 and version 9. Version 2 passes the
// mover's address inside the start requests.
#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp_translate_data_generic.h"
#include "ndmp/core/ndmp_translate_parts.h"

namespace {

// P is the version 2 parts table that the generic data translators are instantiated with.
typedef ndmp2_xlate_parts P;

}  // namespace

int ndmp_2to9_data_get_state_reply(const ndmp2_data_get_state_reply* src,
                                   ndmp9_data_get_state_reply* dst) {
  // The address fields have different names, mover on the version 2 side and data_connection_addr
  // on version 9, so they are passed to the generic translator separately. ndmp_xlate_to_9 fixes
  // the direction.
  return ndmp_translate_data_get_state_reply<ndmp_xlate_to_9, P>(src, src->mover, dst,
                                                                 &dst->data_connection_addr);
}

int ndmp_9to2_data_get_state_reply(const ndmp9_data_get_state_reply* src,
                                   ndmp2_data_get_state_reply* dst) {
  return ndmp_translate_data_get_state_reply<ndmp_xlate_from_9, P>(src, src->data_connection_addr,
                                                                   dst, &dst->mover);
}

// The address that cannot be expressed decides the result, unless an
// allocation failed.
int ndmp_2to9_data_start_backup_request(const ndmp2_data_start_backup_request* src,
                                        ndmp9_data_start_backup_request* dst) {
  // The address is translated first and its result held. The remainder of the body is still
  // translated into dst even when the address cannot be expressed.
  int rc = ndmp_2to9_mover_addr(&src->mover, &dst->addr);
  if (ndmp_translate_data_start_backup(src, src->bu_type, dst, &dst->bu_type) < 0) return -1;
  return rc;
}

int ndmp_9to2_data_start_backup_request(const ndmp9_data_start_backup_request* src,
                                        ndmp2_data_start_backup_request* dst) {
  int rc = ndmp_9to2_mover_addr(&src->addr, &dst->mover);
  if (ndmp_translate_data_start_backup(src, src->bu_type, dst, &dst->bu_type) < 0) return -1;
  return rc;
}

int ndmp_2to9_data_start_recover_request(const ndmp2_data_start_recover_request* src,
                                         ndmp9_data_start_recover_request* dst) {
  int rc = ndmp_2to9_mover_addr(&src->mover, &dst->addr);
  // Unlike the backup translator, the recover one is instantiated with P, the version 2 parts
  // table.
  if (ndmp_translate_data_start_recover<P>(src, src->bu_type, dst, &dst->bu_type) < 0) return -1;
  return rc;
}

int ndmp_9to2_data_start_recover_request(const ndmp9_data_start_recover_request* src,
                                         ndmp2_data_start_recover_request* dst) {
  int rc = ndmp_9to2_mover_addr(&src->addr, &dst->mover);
  if (ndmp_translate_data_start_recover<P>(src, src->bu_type, dst, &dst->bu_type) < 0) return -1;
  return rc;
}

int ndmp_2to9_data_get_env_reply(const ndmp2_data_get_env_reply* src,
                                 ndmp9_data_get_env_reply* dst) {
  // The same call serves both directions; the argument types select which translation runs.
  return ndmp_translate_data_get_env_reply<P>(src, dst);
}

int ndmp_9to2_data_get_env_reply(const ndmp9_data_get_env_reply* src,
                                 ndmp2_data_get_env_reply* dst) {
  return ndmp_translate_data_get_env_reply<P>(src, dst);
}
