/*
 * The life of one of a method's workers, from the call it starts for to
 * its end: the states and the moves allowed between them, apart from the
 * thread and the lock around them, so that a table can drive them.
 *
 * Only an idle worker is handed a call, and only an idle worker ends on
 * its own; a worker serving when the handler drains ends after its call.
 * A worker that has ended takes nothing, so no call is ever handed to a
 * thread that will not serve it.
 */
#ifndef PLATFORM_RPC_WORKER_LIFE_H
#define PLATFORM_RPC_WORKER_LIFE_H

class Worker_Life {
 public:
  enum State {
    SERVING,       // a call is its own
    SERVING_LAST,  // as SERVING, and it ends after the call
    IDLE,          // it waits to be handed a call
    ENDED          // its thread ends; it takes nothing more
  };
  enum Event {
    GIVEN_CALL,      // the dispatcher hands it a call
    CALL_DONE,       // it has served its call
    IDLE_TIME_OVER,  // it waited its idle time without a call
    DRAINED          // no call will be handed out again: the handler ends
  };

  // A worker starts for a call.
  Worker_Life() = default;

  State state() const { return state_; }
  // False when `event` is not allowed now; the state is then unchanged.
  bool take(Event event);

 private:
  State state_ = SERVING;
};

#endif
