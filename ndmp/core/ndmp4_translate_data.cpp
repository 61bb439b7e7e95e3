// Data service bodies between version 4 and version 9.
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate_data_generic.h"
#include "ndmp/core/ndmp_translate_parts.h"

namespace {

// P is the version 4 parts bundle passed to most generic templates here. The backup and connect
// translators do not use it.
typedef ndmp4_xlate_parts P;

}  // namespace

int ndmp_4to9_data_get_state_reply(const ndmp4_data_get_state_reply* src,
                                   ndmp9_data_get_state_reply* dst) {
  // ndmp_xlate_to_9 selects the direction. The address members are passed explicitly so the same
  // template serves replies whose versions name the address differently.
  return ndmp_translate_data_get_state_reply<ndmp_xlate_to_9, P>(src, src->data_connection_addr,
                                                                 dst, &dst->data_connection_addr);
}

int ndmp_9to4_data_get_state_reply(const ndmp9_data_get_state_reply* src,
                                   ndmp4_data_get_state_reply* dst) {
  // ndmp_xlate_from_9 runs the same template with source and destination swapped.
  return ndmp_translate_data_get_state_reply<ndmp_xlate_from_9, P>(
      src, src->data_connection_addr, dst, &dst->data_connection_addr);
}

// The data connection was set up beforehand, by DATA_CONNECT or DATA_LISTEN.
int ndmp_4to9_data_start_backup_request(const ndmp4_data_start_backup_request* src,
                                        ndmp9_data_start_backup_request* dst) {
  // Set before the helper runs. Nothing from src feeds dst->addr.
  dst->addr.addr_type = NDMP9_ADDR_AS_CONNECTED;
  // butype_name and bu_type are passed separately because each version names the field
  // differently. The same helper serves both directions, chosen by argument types.
  return ndmp_translate_data_start_backup(src, src->butype_name, dst, &dst->bu_type);
}

int ndmp_9to4_data_start_backup_request(const ndmp9_data_start_backup_request* src,
                                        ndmp4_data_start_backup_request* dst) {
  return ndmp_translate_data_start_backup(src, src->bu_type, dst, &dst->butype_name);
}

int ndmp_4to9_data_start_recover_request(const ndmp4_data_start_recover_request* src,
                                         ndmp9_data_start_recover_request* dst) {
  dst->addr.addr_type = NDMP9_ADDR_AS_CONNECTED;
  // As for backup, the address type is fixed first, and the name field is passed with its
  // version-specific member name.
  return ndmp_translate_data_start_recover<P>(src, src->butype_name, dst, &dst->bu_type);
}

int ndmp_9to4_data_start_recover_request(const ndmp9_data_start_recover_request* src,
                                         ndmp4_data_start_recover_request* dst) {
  return ndmp_translate_data_start_recover<P>(src, src->bu_type, dst, &dst->butype_name);
}

int ndmp_4to9_data_get_env_reply(const ndmp4_data_get_env_reply* src,
                                 ndmp9_data_get_env_reply* dst) {
  // The same template serves both directions, chosen by the argument types, with P supplying the
  // version 4 parts.
  return ndmp_translate_data_get_env_reply<P>(src, dst);
}

int ndmp_9to4_data_get_env_reply(const ndmp9_data_get_env_reply* src,
                                 ndmp4_data_get_env_reply* dst) {
  return ndmp_translate_data_get_env_reply<P>(src, dst);
}

int ndmp_4to9_data_listen_request(const ndmp4_data_listen_request* src,
                                  ndmp9_data_listen_request* dst) {
  // This template also takes a direction tag, unlike the env reply.
  return ndmp_translate_data_listen_request<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to4_data_listen_request(const ndmp9_data_listen_request* src,
                                  ndmp4_data_listen_request* dst) {
  return ndmp_translate_data_listen_request<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_4to9_data_listen_reply(const ndmp4_data_listen_reply* src, ndmp9_data_listen_reply* dst) {
  // The version 4 reply names the address connect_addr and version 9 names it
  // data_connection_addr, which is why both members are passed explicitly.
  return ndmp_translate_data_listen_reply<P>(src, src->connect_addr, dst,
                                             &dst->data_connection_addr);
}

int ndmp_9to4_data_listen_reply(const ndmp9_data_listen_reply* src, ndmp4_data_listen_reply* dst) {
  return ndmp_translate_data_listen_reply<P>(src, src->data_connection_addr, dst,
                                             &dst->connect_addr);
}

int ndmp_4to9_data_connect_request(const ndmp4_data_connect_request* src,
                                   ndmp9_data_connect_request* dst) {
  // Only the address is translated. Going to version 9, only the first TCP entry is kept, and an
  // empty list gives -1.
  return ndmp_4to9_addr(&src->addr, &dst->addr);
}

int ndmp_9to4_data_connect_request(const ndmp9_data_connect_request* src,
                                   ndmp4_data_connect_request* dst) {
  // A version 9 TCP address becomes a one-entry version 4 list.
  return ndmp_9to4_addr(&src->addr, &dst->addr);
}
