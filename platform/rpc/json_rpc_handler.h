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

// Serves calls on worker threads of its own. A call that finds every worker
// busy and the queue full is answered at once with an internal error, so
// one client cannot make the queue grow without end. Each caller (see
// JSON_RPC_Channel::caller) holds a share of the workers and of the places
// for calls: the whole divided by the other callers holding calls plus two,
// at least one. A caller past its share is answered "Server busy" for its
// extra calls, so that neither one batch nor one peer can make the method
// busy for the others or hold all of its workers.
//
// init arguments, each "name=number": "threads" (workers, default 4),
// "queue" (calls waiting for a worker, default 64), "call_time_limit_ms"
// (how long a caller waits for a reply, default two minutes; negative: no
// limit).
//
// A call ends with its caller's deadline (JSON_RPC_Channel::deadline): it is
// not served once the deadline has passed, and while it is served,
// call_cancel_fd() turns readable at the deadline, so that its waits end
// and its worker is free for the next call.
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

  // For the call the calling worker serves: a descriptor that turns
  // readable once the call should end (its caller's deadline has passed,
  // or the host stops), for its waits to poll beside their own; -1 when
  // there is none.
  static int call_cancel_fd();

 private:
  struct Call {
    std::shared_ptr<JSON_RPC_Channel> channel;
    std::shared_ptr<const JSON_RPC_Object> obj;
  };
  // The calls of one caller: waiting, in their order, and being served.
  struct Caller {
    std::deque<Call> queue;
    size_t running = 0;
  };
  typedef std::map<std::string, Caller> Callers;

  // With mutex_ held: the part of `whole` that `caller` may hold.
  size_t share(size_t whole, const std::string& caller) const;
  // With mutex_ held: whether a call of `caller` finds a place.
  bool has_place(const std::string& caller) const;
  // With mutex_ held: the next caller, in turn, with a call waiting and a
  // worker within its share (any caller with a call waiting once stopping).
  Callers::iterator next_caller();
  // With mutex_ held: forgets the waiting calls whose callers gave up.
  void drop_abandoned();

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
  Callers callers_;       // those holding calls
  std::string last_turn_;  // the caller served last
  size_t queued_count_ = 0;
  std::vector<std::thread> workers_;
  // One for each worker, cut when the host stops.
  std::vector<std::unique_ptr<Cancel_Timer>> cancels_;
  size_t busy_ = 0;  // workers serving a call
  bool stopping_ = false;
};

#endif
