#include "platform/rpc/worker_life.h"

bool Worker_Life::take(Event event) {
  switch (event) {
    case GIVEN_CALL:
      if (state_ != IDLE) return false;
      state_ = SERVING;
      return true;
    case CALL_DONE:
      if (state_ != SERVING && state_ != SERVING_LAST) return false;
      state_ = state_ == SERVING ? IDLE : ENDED;
      return true;
    case IDLE_TIME_OVER:
      // Handed a call just as its time ran out: it serves it.
      if (state_ != IDLE) return false;
      state_ = ENDED;
      return true;
    case DRAINED:
      if (state_ == SERVING) state_ = SERVING_LAST;
      if (state_ == IDLE) state_ = ENDED;
      return true;
  }
  return false;
}
