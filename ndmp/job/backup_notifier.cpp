/*
 * Reports backup progress from each tape-state reply whose total space is valid, measured against
 * the volume's used size.
 */
#include "ndmp/job/backup_notifier.h"

#include "ndmp/job/progress_percent.h"

namespace ndmp {

void Backup_Notifier::notify_tape_state(ndmp9_tape_get_state_reply* reply) {
  if (!reply || reply->total_space.valid != NDMP9_VALIDITY_VALID) return;
  evt_handler_.handle_progress(progress_percent(0, reply->total_space.value, total_size_), 0, 0, 0);
}

}  // namespace ndmp
