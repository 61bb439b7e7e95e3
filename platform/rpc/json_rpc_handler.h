/*
 * What a JSON-RPC method is served by. Host processes create handlers
 * through exported factories, give them their arguments through init() and
 * end them with fini().
 */
#ifndef PLATFORM_RPC_JSON_RPC_HANDLER_H
#define PLATFORM_RPC_JSON_RPC_HANDLER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/call_queue_policy.h"
#include "platform/rpc/cancel_timer.h"
#include "platform/rpc/json_rpc_channel.h"
#include "platform/rpc/json_rpc_object.h"
#include "platform/rpc/worker_life.h"

class JSON_RPC_Handler {
 public:
  virtual ~JSON_RPC_Handler();

  // 0, or -1 when the arguments are not usable.
  virtual int init(int argc, char* argv[]);
  virtual int fini();

  // Takes one call. The handler replies on `channel`, or not at all for a
  // notification, and closes it when it is done with the call, also when it
  // refuses the call at once.
  virtual int handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
                     const std::shared_ptr<const JSON_RPC_Object>& obj) = 0;

  // The most calls it holds at once, served or waiting to be: the endpoint
  // keeps an HTTP worker for each, so that a full method cannot starve the
  // others.
  virtual size_t max_calls() const { return 1; }
  // From its host, after init: it holds at most `most` calls at once, so
  // that what every method holds fits in what the listener keeps open.
  virtual void limit_held_calls(size_t most) { (void)most; }
  // How long the caller waits for the reply to one call, its wait for a
  // worker included; negative: no limit.
  virtual int call_time_limit_ms() const { return -1; }

  // The host stops: the calls it holds end at once, with an error reply
  // where one is due, and later calls are refused, so that nobody waits
  // out a call's time limit. From any thread; fini still follows.
  virtual void stop_calls() {}
};

// Serves calls on worker threads of its own, started as calls need them
// and ended once idle; what waits and what runs next is Call_Queue_Policy's
// to say, and what a worker may do next Worker_Life's. Callers (see
// JSON_RPC_Channel::caller) take turns; a call being served for "stall_ms"
// without ending waits on its peer and no longer holds one of the
// method's "threads": another worker starts for the next call, up to a
// bound on workers (at most 64, and one for every 16 descriptors of the
// process's limit). A caller with no call being served has one started at
// once while a worker is free, even with every thread taken by calls yet
// to stall. A target (see call_target: a filer's host) has at most
// half of "threads" served at once, at least one, and its calls beyond
// them wait in its own line of "line" calls; beyond that they are answered
// "Server busy, try again later" at once. So a hung filer holds a worker
// or two, never the method.
//
// The method's queue holds "queue" calls waiting for a worker; a call that
// finds it full takes the place of the newest waiting call of the caller
// holding the most calls, when that caller holds at least two more than
// it; else it is answered at once with "Server busy, try again later".
//
// A call ends with its caller: once the caller's deadline has passed or it
// has gone (JSON_RPC_Channel::when_abandoned), a waiting call leaves the
// queue, and a call being served finds call_cancel_fd() readable, so that
// its waits end and its worker is free for the next call.
//
// init arguments, each "name=number": "threads" (default 4), "queue"
// (default 64), "line" (default 8), "stall_ms" (how long a call is served
// before it stalls, default the policy's), "call_time_limit_ms" (how long
// a caller waits for a reply, default two minutes; negative: no limit).
class JSON_RPC_Thread_Handler : public JSON_RPC_Handler {
 public:
  enum {
    DEFAULT_THREADS = 4,
    DEFAULT_QUEUE = 64,
    DEFAULT_LINE = 8,
    MAX_THREADS = 256,
    MAX_QUEUE = 65536,
    MAX_LINE = 1024,
    // Workers of one method at most, whatever the descriptor limit; each
    // holds a timer and, while it serves, a connection to its peer.
    MAX_WORKERS = 64,
    DESCRIPTORS_PER_WORKER = 16,
    DEFAULT_CALL_TIME_LIMIT_MS = 120000,
    // A worker without a call this long ends.
    WORKER_IDLE_MS = 2000
  };

  // What a call is answered when there is no room for it.
  static const char BUSY_TEXT[];

  JSON_RPC_Thread_Handler() = default;
  ~JSON_RPC_Thread_Handler() override;

  int init(int argc, char* argv[]) override;
  // Serves what is queued, then ends the workers once their calls are
  // done, and returns when they have. A derived handler's deleter calls it
  // before destruction, while the handler is whole.
  int fini() override;
  int handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
             const std::shared_ptr<const JSON_RPC_Object>& obj) override;
  // Answers the queued calls with an error and cuts the running ones short.
  void stop_calls() override;
  size_t max_calls() const override;
  // A call beyond it takes the place of a waiting call of the caller or
  // filer holding the most, or is answered "Server busy, try again later".
  void limit_held_calls(size_t most) override;
  int call_time_limit_ms() const override { return call_limit_ms_; }

  // The bound on workers under the soft descriptor limit `descriptors`
  // (0: unknown), for `threads` threads.
  static size_t worker_bound(size_t threads, size_t descriptors);

 protected:
  // On a worker: handle_object_i, then handle_object_post with its result.
  virtual int handle_object(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj);
  virtual void handle_object_post(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, int result);
  virtual int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) = 0;

  // One init argument "name=value"; false when the name is not known here.
  // Derived handlers take their own names and pass the rest on.
  virtual bool set_option(const std::string& name, long value);

  // What the call will wait on, in `target`; calls to one target share its
  // part of the workers. Empty: nothing worth a share. On the caller's
  // thread, before the call is queued; it may take until `deadline` (a
  // name looked up, say). False, with `error` set, when the call cannot be
  // served: it is then answered at once, as invalid params.
  virtual bool call_target(const JSON_RPC_Object& obj, std::chrono::steady_clock::time_point deadline,
                           std::string& target, std::string& error) const;

  // Queues a call whose target is known (see call_target), or answers it
  // at once as handle() does: from any thread.
  int queue_call(const std::shared_ptr<JSON_RPC_Channel>& channel, const std::shared_ptr<const JSON_RPC_Object>& obj,
                 const std::string& target);
  // Answers a call whose target has none (see call_target), as invalid
  // params with `error`, and closes its channel.
  static int refuse_target(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, const std::string& error);
  // Answers a call at once with an internal error saying `why` (busy,
  // stopping) and closes its channel: the send's result, or -1 for a
  // notification.
  static int refuse_call(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, const char* why);

  // For the call the calling worker serves: a descriptor that turns
  // readable once the call should end (its caller's deadline has passed,
  // the caller has gone, or the host stops), for its waits to poll beside
  // their own; -1 when there is none.
  static int call_cancel_fd();
  // For the call the calling worker serves: its target, as call_target
  // gave it.
  static const std::string& serving_target();

 private:
  typedef Call_Queue_Policy::Call_Id Call_Id;
  typedef std::chrono::steady_clock Clock;
  struct Call {
    std::shared_ptr<JSON_RPC_Channel> channel;
    std::shared_ptr<const JSON_RPC_Object> obj;
    std::string target;
  };
  struct Worker {
    std::thread thread;
    Cancel_Timer cancel;
    std::condition_variable wake;
    Worker_Life life;
    Call_Id call = 0;  // 0: none
  };

  // What the init arguments make of the queue's limits.
  Call_Queue_Policy::Limits policy_limits() const;
  // The dispatcher's thread: starts the calls the policy lets run.
  void dispatch();
  // With mutex_ held: hands call `id` to an idle worker or a new one;
  // false when no worker could be started for it.
  bool start_call(Call_Id id);
  // With mutex_ held: takes `event` for `worker`, which is listed idle
  // exactly while its life says so; false when the event is not allowed.
  bool move(Worker* worker, Worker_Life::Event event);
  void work(Worker* self);
  void serve(const Call& call);
  // The caller of call `id` stopped waiting for it.
  void call_gone(Call_Id id);
  // refuse_call for `call`.
  static int refuse(const Call& call, const char* why);

  size_t threads_ = DEFAULT_THREADS;
  size_t queue_limit_ = DEFAULT_QUEUE;
  size_t line_limit_ = DEFAULT_LINE;
  Call_Queue_Policy::Clock::duration stall_ = Call_Queue_Policy::Limits().stall;
  int call_limit_ms_ = DEFAULT_CALL_TIME_LIMIT_MS;
  size_t held_limit_ = SIZE_MAX;
  std::mutex mutex_;
  std::condition_variable changed_;       // for the dispatcher
  std::condition_variable worker_ended_;  // for fini
  std::unique_ptr<Call_Queue_Policy> policy_;
  std::map<Call_Id, Call> calls_;  // waiting or being served
  std::map<Call_Id, Worker*> serving_;
  std::list<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;  // newest last
  // Ended on their own, not yet joined: a thread's stack stays until then.
  std::vector<std::thread> ended_;
  std::thread dispatcher_;
  Call_Id last_id_ = 0;
  bool stopping_ = false;   // no more calls are taken
  bool finishing_ = false;  // the dispatcher ends once nothing waits
};

#endif
