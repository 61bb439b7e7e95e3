#ifndef NDMP_JOB_RESTORE_NOTIFIER_H
#define NDMP_JOB_RESTORE_NOTIFIER_H

#include <cstdint>

#include "ndmp/agent/ndmagents.h"
#include "platform/jobs/job_event_handler.h"

namespace ndmp {

// Progress of a restore chain: bytes read from the tape in this session,
// after those of the incarnations restored before it, against the size of
// the whole chain.
class Restore_Notifier : public ndm_notifier {
 public:
  // `total_size`: the chain's summed sizes (0: unknown); `current_size`:
  // what the sessions before this one restored.
  Restore_Notifier(uint64_t total_size, uint64_t current_size, Job_Event_Handler& evt_handler)
      : total_size_(total_size), current_size_(current_size), evt_handler_(evt_handler) {}
  ~Restore_Notifier() override {}

  void notify_tape_state(ndmp9_tape_get_state_reply* reply) override;

 private:
  const uint64_t total_size_;
  const uint64_t current_size_;
  Job_Event_Handler& evt_handler_;
};

}  // namespace ndmp

#endif
