#ifndef NDMP_JOB_BACKUP_NOTIFIER_H
#define NDMP_JOB_BACKUP_NOTIFIER_H

#include <cstdint>

#include "ndmp/agent/ndmagents.h"
#include "platform/jobs/job_event_handler.h"

namespace ndmp {

// Progress of a backup: bytes written to the tape against the volume's
// used size.
class Backup_Notifier : public ndm_notifier {
 public:
  // `total_size`: the volume's used bytes (the unknown base when the filer
  // gives none).
  Backup_Notifier(uint64_t total_size, Job_Event_Handler& evt_handler)
      : total_size_(total_size), evt_handler_(evt_handler) {}
  ~Backup_Notifier() override {}

  void notify_tape_state(ndmp9_tape_get_state_reply* reply) override;

 private:
  const uint64_t total_size_;
  Job_Event_Handler& evt_handler_;
};

}  // namespace ndmp

#endif
