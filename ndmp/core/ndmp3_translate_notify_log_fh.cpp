// Notification, log and file-history bodies between version 3 and version 9.
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp_translate_data_generic.h"
#include "ndmp/core/ndmp_translate_fh_generic.h"
#include "ndmp/core/ndmp_translate_parts.h"

namespace {

// Alias for the version 3 parts bundle; its tables are passed as P::member and the whole bundle as
// a template argument.
typedef ndmp3_xlate_parts P;

}  // namespace

// Version 9 keeps no text with a halt; the wire wants one all the same.
int ndmp_3to9_notify_data_halted_request(const ndmp3_notify_data_halted_request* src,
                                         ndmp9_notify_data_halted_request* dst) {
  // The direction tag selects the version 3 to version 9 lookup in the shared reason table.
  return ndmp_translate_notify_reason<ndmp_xlate_to_9>(P::data_halt_reason, src, dst);
}

int ndmp_9to3_notify_data_halted_request(const ndmp9_notify_data_halted_request* src,
                                         ndmp3_notify_data_halted_request* dst) {
  // The literal becomes the text sent on the wire; the mover form below sends a capitalised
  // variant, and each literal is separate.
  return ndmp_translate_notify_halted_with_text(P::data_halt_reason, src, dst, "whatever");
}

int ndmp_3to9_notify_mover_halted_request(const ndmp3_notify_mover_halted_request* src,
                                          ndmp9_notify_mover_halted_request* dst) {
  // Same pattern as the data halt, using the mover reason table.
  return ndmp_translate_notify_reason<ndmp_xlate_to_9>(P::mover_halt_reason, src, dst);
}

int ndmp_9to3_notify_mover_halted_request(const ndmp9_notify_mover_halted_request* src,
                                          ndmp3_notify_mover_halted_request* dst) {
  return ndmp_translate_notify_halted_with_text(P::mover_halt_reason, src, dst, "Whatever");
}

int ndmp_3to9_notify_connected_request(const ndmp3_notify_connected_request* src,
                                       ndmp9_notify_connected_request* dst) {
  // One template serves both directions; only the tag differs between this and the next
  // definition.
  return ndmp_translate_notify_connected<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to3_notify_connected_request(const ndmp9_notify_connected_request* src,
                                       ndmp3_notify_connected_request* dst) {
  return ndmp_translate_notify_connected<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_3to9_notify_mover_paused_request(const ndmp3_notify_mover_paused_request* src,
                                          ndmp9_notify_mover_paused_request* dst) {
  // Same template pattern as the connected notice: the tag picks the direction and P supplies the
  // tables.
  return ndmp_translate_notify_mover_paused<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to3_notify_mover_paused_request(const ndmp9_notify_mover_paused_request* src,
                                          ndmp3_notify_mover_paused_request* dst) {
  return ndmp_translate_notify_mover_paused<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_3to9_notify_data_read_request(const ndmp3_notify_data_read_request* src,
                                       ndmp9_notify_data_read_request* dst) {
  // One ndmp_translate_notify_data_read serves both directions, picked by the argument types, with
  // no table or tag.
  return ndmp_translate_notify_data_read(src, dst);
}

int ndmp_9to3_notify_data_read_request(const ndmp9_notify_data_read_request* src,
                                       ndmp3_notify_data_read_request* dst) {
  return ndmp_translate_notify_data_read(src, dst);
}

// Version 3 reports a recovered file by an error code.
int ndmp_3to9_log_file_request(const ndmp3_log_file_request* src, ndmp9_log_file_request* dst) {
  // The version 3 error code passes through the recovery_status table into the version 9 status,
  // and the name is carried over beside it.
  return ndmp_translate_log_file<ndmp_xlate_to_9>(P::recovery_status, src->name, src->error,
                                                  &dst->name, &dst->recovery_status);
}

int ndmp_9to3_log_file_request(const ndmp9_log_file_request* src, ndmp3_log_file_request* dst) {
  // The reverse mapping writes the status back into the version 3 error field through the same
  // table.
  return ndmp_translate_log_file<ndmp_xlate_from_9>(P::recovery_status, src->name,
                                                    src->recovery_status, &dst->name, &dst->error);
}

// Version 3 names no message that an entry belongs to.
int ndmp_3to9_log_message_request(const ndmp3_log_message_request* src,
                                  ndmp9_log_message_request* dst) {
  // Set first, before the shared helper receives dst; the 9to3 direction has no matching step for
  // this field.
  convert_invalid_u_long_9(&dst->associated_message_sequence);
  return ndmp_translate_log_message<ndmp_xlate_to_9, P>(src, dst);
}

int ndmp_9to3_log_message_request(const ndmp9_log_message_request* src,
                                  ndmp3_log_message_request* dst) {
  return ndmp_translate_log_message<ndmp_xlate_from_9, P>(src, dst);
}

int ndmp_3to9_fh_add_file_request(const ndmp3_fh_add_file_request* src,
                                  ndmp9_fh_add_file_request* dst) {
  // No direction tag is given, so the argument types alone choose the direction.
  return ndmp_fh_add_file<P>(src, dst);
}

int ndmp_9to3_fh_add_file_request(const ndmp9_fh_add_file_request* src,
                                  ndmp3_fh_add_file_request* dst) {
  return ndmp_fh_add_file<P>(src, dst);
}

int ndmp_3to9_fh_add_dir_request(const ndmp3_fh_add_dir_request* src,
                                 ndmp9_fh_add_dir_request* dst) {
  // Same pattern as file entries: the template takes only P and picks the direction from the
  // argument types.
  return ndmp_fh_add_dir<P>(src, dst);
}

int ndmp_9to3_fh_add_dir_request(const ndmp9_fh_add_dir_request* src,
                                 ndmp3_fh_add_dir_request* dst) {
  return ndmp_fh_add_dir<P>(src, dst);
}

int ndmp_3to9_fh_add_node_request(const ndmp3_fh_add_node_request* src,
                                  ndmp9_fh_add_node_request* dst) {
  // Node entries also go through one template in both directions.
  return ndmp_fh_add_node<P>(src, dst);
}

int ndmp_9to3_fh_add_node_request(const ndmp9_fh_add_node_request* src,
                                  ndmp3_fh_add_node_request* dst) {
  return ndmp_fh_add_node<P>(src, dst);
}
