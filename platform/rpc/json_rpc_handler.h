/*
 * What a JSON-RPC method is served by. Host processes create handlers
 * through exported factories, give them their arguments through init() and
 * end them with fini().
 */
#ifndef PLATFORM_RPC_JSON_RPC_HANDLER_H
#define PLATFORM_RPC_JSON_RPC_HANDLER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/cancel_timer.h"
#include "platform/rpc/json_rpc_channel.h"
#include "platform/rpc/json_rpc_object.h"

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
  // How long the caller waits for the reply to one call, its wait for a
  // worker included; negative: no limit.
  virtual int call_time_limit_ms() const { return -1; }

  // The host stops: the calls it holds end at once, with an error reply
  // where one is due, and later calls are refused, so that nobody waits
  // out a call's time limit. From any thread; fini still follows.
  virtual void stop_calls() {}
};

// Serves calls on worker threads of its own, the workers taking the
// callers (see JSON_RPC_Channel::caller) in turn: each free worker serves the
// oldest call of the caller with the fewest calls being served, callers
// with as many taking turns. A caller alone may use every worker and every
// place in the queue; no bound leaves a worker idle while a call it may
// serve waits.
//
// Calls to one target (see call_target: a filer, say) hold at most half of
// the workers, at least one: a call whose target holds its share waits,
// while calls to other targets pass it, so that a few targets that never
// answer cannot take the method.
//
// The method holds "threads" plus "queue" calls at most, served or waiting.
// A call that finds them all taken takes the place of the newest waiting
// call of the caller holding the most calls, when that caller holds at
// least two more than it; else it is answered at once with "Server busy,
// try again later". So a caller alone may fill the queue, and its share
// shrinks as others come.
//
// A call ends with its caller's deadline (JSON_RPC_Channel::deadline): it is
// not served once the deadline has passed, and while it is served,
// call_cancel_fd() turns readable at the deadline, so that its waits end
// and its worker is free for the next call.
//
// init arguments, each "name=number": "threads" (workers, default 4),
// "queue" (calls waiting for a worker, default 64), "call_time_limit_ms"
// (how long a caller waits for a reply, default two minutes; negative: no
// limit).
class JSON_RPC_Thread_Handler : public JSON_RPC_Handler {
 public:
  enum {
    DEFAULT_THREADS = 4,
    DEFAULT_QUEUE = 64,
    MAX_THREADS = 256,
    MAX_QUEUE = 65536,
    DEFAULT_CALL_TIME_LIMIT_MS = 120000
  };

  JSON_RPC_Thread_Handler() = default;
  ~JSON_RPC_Thread_Handler() override;

  int init(int argc, char* argv[]) override;
  // Serves what is queued, then ends the workers. A derived handler's
  // deleter calls it before destruction, while the handler is whole.
  int fini() override;
  int handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
             const std::shared_ptr<const JSON_RPC_Object>& obj) override;
  // Answers the queued calls with an error and cuts the running ones short.
  void stop_calls() override;
  size_t max_calls() const override { return threads_ + queue_limit_; }
  int call_time_limit_ms() const override { return call_limit_ms_; }

 protected:
  // On a worker: handle_object_i, then handle_object_post with its result.
  virtual int handle_object(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj);
  virtual void handle_object_post(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, int result);
  virtual int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) = 0;

  // One init argument "name=value"; false when the name is not known here.
  // Derived handlers take their own names and pass the rest on.
  virtual bool set_option(const std::string& name, long value);

  // What the call will wait on; calls to one target share its part of the
  // workers. Empty: nothing worth a share. On the caller's thread, before
  // the call is queued: it must be quick.
  virtual std::string call_target(const JSON_RPC_Object&) const { return std::string(); }

  // For the call the calling worker serves: a descriptor that turns
  // readable once the call should end (its caller's deadline has passed,
  // or the host stops), for its waits to poll beside their own; -1 when
  // there is none.
  static int call_cancel_fd();

 private:
  struct Call {
    std::shared_ptr<JSON_RPC_Channel> channel;
    std::shared_ptr<const JSON_RPC_Object> obj;
    std::string target;
  };
  // The calls of one caller: waiting, in their order, and being served.
  struct Caller {
    std::deque<Call> queue;
    size_t running = 0;
  };
  typedef std::map<std::string, Caller> Callers;
  // The call a worker takes next.
  struct Turn {
    Callers::iterator caller;
    std::deque<Call>::iterator call;
  };

  // With mutex_ held: whether a call finds a place without taking another's.
  bool has_room() const;
  // With mutex_ held: makes a place for a call of `caller` by taking out
  // the newest waiting call of the caller that holds the most, when that
  // holds two more; false when none is so far ahead.
  bool make_room(const std::string& caller, std::vector<Call>& taken);
  // With mutex_ held: forgets the waiting calls whose callers gave up.
  void drop_abandoned();
  // With mutex_ held: the most calls to one target served at once.
  size_t target_share() const;
  // With mutex_ held: the call to serve next, if any may be served now.
  bool next_turn(Turn& turn);

  void work(size_t worker);
  void serve(const Call& call);
  // Answers `call` at once with an internal error saying `why`; the
  // channel's send result, or -1 for a notification.
  static int refuse(const Call& call, const char* why);

  size_t threads_ = DEFAULT_THREADS;
  size_t queue_limit_ = DEFAULT_QUEUE;
  int call_limit_ms_ = DEFAULT_CALL_TIME_LIMIT_MS;
  std::mutex mutex_;
  std::condition_variable queued_;
  Callers callers_;        // those holding calls
  std::string last_turn_;  // the caller served last
  std::map<std::string, size_t> targets_;  // calls being served, by target
  size_t queued_count_ = 0;
  std::vector<std::thread> workers_;
  // One for each worker, cut when the host stops.
  std::vector<std::unique_ptr<Cancel_Timer>> cancels_;
  size_t busy_ = 0;  // workers serving a call
  bool stopping_ = false;
};

#endif
