// Notification, log and file-history bodies between version 4 and version 9.
// Version 4 sends no text with a halt.
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate_data_generic.h"
#include "ndmp/core/ndmp_translate_fh_generic.h"
#include "ndmp/core/ndmp_translate_parts.h"

namespace {

// P is the version 4 parts bundle, whose members select the tables and fields the templates use.
typedef ndmp4_xlate_parts P;

}  // namespace

int ndmp_4to9_notify_data_halted_request(const ndmp4_notify_data_halted_post* src,
                                         ndmp9_notify_data_halted_request* dst) {
  // The direction tag and P::data_halt_reason decide how the reason is converted. The same
  // template serves mover halts with P::mover_halt_reason.
  return ndmp_translate_notify_reason<ndmp_xlate_to_9>(P::data_halt_reason, src, dst);
}

int ndmp_9to4_notify_data_halted_request(const ndmp9_notify_data_halted_request* src,
                                         ndmp4_notify_data_halted_post* dst) {
  // The reverse direction uses the same reason member with ndmp_xlate_from_9.
  return ndmp_translate_notify_reason<ndmp_xlate_from_9>(P::data_halt_reason, src, dst);
}

int ndmp_4to9_notify_mover_halted_request(const ndmp4_notify_mover_halted_post* src,
                                          ndmp9_notify_mover_halted_request* dst) {
  return ndmp_translate_notify_reason<ndmp_xlate_to_9>(P::mover_halt_reason, src, dst);
}

int ndmp_9to4_notify_mover_halted_request(const ndmp9_notify_mover_halted_request* src,
                                          ndmp4_notify_mover_halted_post* dst) {
  return ndmp_translate_notify_reason<ndmp_xlate_from_9>(P::mover_halt_reason, src, dst);
}

int ndmp_4to9_notify_connection_status_request(const ndmp4_notify_connection_status_post* src,
                                               ndmp9_notify_connected_request* dst) {
  // A version 4 connection status post becomes a version 9 connected request, with the direction
  // given by the tag.
  return ndmp_translate_notify_connected<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to4_notify_connection_status_request(const ndmp9_notify_connected_request* src,
                                               ndmp4_notify_connection_status_post* dst) {
  return ndmp_translate_notify_connected<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_4to9_notify_mover_paused_request(const ndmp4_notify_mover_paused_post* src,
                                          ndmp9_notify_mover_paused_request* dst) {
  // Converted by one template in both directions, with the direction tag and P supplying the
  // version 4 parts.
  return ndmp_translate_notify_mover_paused<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to4_notify_mover_paused_request(const ndmp9_notify_mover_paused_request* src,
                                          ndmp4_notify_mover_paused_post* dst) {
  return ndmp_translate_notify_mover_paused<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_4to9_notify_data_read_request(const ndmp4_notify_data_read_post* src,
                                       ndmp9_notify_data_read_request* dst) {
  // No direction tag or parts are passed. The helper is chosen by the argument types alone.
  return ndmp_translate_notify_data_read(src, dst);
}

int ndmp_9to4_notify_data_read_request(const ndmp9_notify_data_read_request* src,
                                       ndmp4_notify_data_read_post* dst) {
  return ndmp_translate_notify_data_read(src, dst);
}

int ndmp_4to9_log_file_request(const ndmp4_log_file_post* src, ndmp9_log_file_request* dst) {
  // The name and status are passed as separate fields so the template need not know either body's
  // layout. P::recovery_status carries the status conversion.
  return ndmp_translate_log_file<ndmp_xlate_to_9>(P::recovery_status, src->name,
                                                  src->recovery_status, &dst->name,
                                                  &dst->recovery_status);
}

int ndmp_9to4_log_file_request(const ndmp9_log_file_request* src, ndmp4_log_file_post* dst) {
  // Same fields in the reverse direction, with ndmp_xlate_from_9.
  return ndmp_translate_log_file<ndmp_xlate_from_9>(P::recovery_status, src->name,
                                                    src->recovery_status, &dst->name,
                                                    &dst->recovery_status);
}

int ndmp_4to9_log_message_request(const ndmp4_log_message_post* src,
                                  ndmp9_log_message_request* dst) {
  // Only NDMP4_HAS_ASSOCIATED_MESSAGE counts as valid, and any other flag value gives
  // NDMP9_VALIDITY_INVALID.
  dst->associated_message_sequence.valid =
      src->associated_message_valid == NDMP4_HAS_ASSOCIATED_MESSAGE ? NDMP9_VALIDITY_VALID
                                                                    : NDMP9_VALIDITY_INVALID;
  // The sequence number is copied whatever the flag says, so an invalid sequence keeps its number.
  dst->associated_message_sequence.value = src->associated_message_sequence;
  // The sequence fields are set by hand before this call. The template converts the rest of the
  // message.
  return ndmp_translate_log_message<ndmp_xlate_to_9, P>(src, dst);
}

// Only a sequence known to be valid is said to be one.
int ndmp_9to4_log_message_request(const ndmp9_log_message_request* src,
                                  ndmp4_log_message_post* dst) {
  dst->associated_message_valid = src->associated_message_sequence.valid == NDMP9_VALIDITY_VALID
                                      ? NDMP4_HAS_ASSOCIATED_MESSAGE
                                      : NDMP4_NO_ASSOCIATED_MESSAGE;
  // Copied even when the flag says there is no associated message. For example, a version 9
  // sequence marked INVALID with value 17 goes out as NO_ASSOCIATED_MESSAGE with sequence 17.
  dst->associated_message_sequence = src->associated_message_sequence.value;
  return ndmp_translate_log_message<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_4to9_fh_add_file_request(const ndmp4_fh_add_file_post* src,
                                  ndmp9_fh_add_file_request* dst) {
  // One template per file-history record kind serves both directions, chosen by argument types,
  // with P giving the version 4 parts.
  return ndmp_fh_add_file<P>(src, dst);
}

int ndmp_9to4_fh_add_file_request(const ndmp9_fh_add_file_request* src,
                                  ndmp4_fh_add_file_post* dst) {
  return ndmp_fh_add_file<P>(src, dst);
}

int ndmp_4to9_fh_add_dir_request(const ndmp4_fh_add_dir_post* src, ndmp9_fh_add_dir_request* dst) {
  // Directory records use the same pattern, with ndmp_fh_add_dir chosen by argument types.
  return ndmp_fh_add_dir<P>(src, dst);
}

int ndmp_9to4_fh_add_dir_request(const ndmp9_fh_add_dir_request* src, ndmp4_fh_add_dir_post* dst) {
  return ndmp_fh_add_dir<P>(src, dst);
}

int ndmp_4to9_fh_add_node_request(const ndmp4_fh_add_node_post* src,
                                  ndmp9_fh_add_node_request* dst) {
  // Node records use the same pattern, with ndmp_fh_add_node chosen by argument types.
  return ndmp_fh_add_node<P>(src, dst);
}

int ndmp_9to4_fh_add_node_request(const ndmp9_fh_add_node_request* src,
                                  ndmp4_fh_add_node_post* dst) {
  return ndmp_fh_add_node<P>(src, dst);
}
