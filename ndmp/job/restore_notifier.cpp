/*
 * Turns each tape-state reply that has a valid total_space into a job progress percent over the
 * chain's total size.
 */
#include "ndmp/job/restore_notifier.h"

#include "ndmp/job/progress_percent.h"

namespace ndmp {

void Restore_Notifier::notify_tape_state(ndmp9_tape_get_state_reply* reply) {
  if (!reply || reply->total_space.valid != NDMP9_VALIDITY_VALID) return;
  evt_handler_.handle_progress(progress_percent(current_size_, reply->total_space.value, total_size_), 0, 0, 0);
}

}  // namespace ndmp
