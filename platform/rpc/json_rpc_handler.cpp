/*
 * Runs JSON-RPC calls on worker threads behind a queue policy. handle() finds a call's target;
 * queue_call() admits it through Call_Queue_Policy under mutex_, keeps it in calls_ and wakes the
 * dispatcher thread. dispatch() hands each call the policy releases to an idle or a new worker,
 * which serves it with the lock dropped and then reports it finished. Refused, displaced and
 * stopped calls get their error reply outside mutex_. init() must run before calls are queued;
 * stop_calls() refuses what waits, and fini() ends the dispatcher, then the workers.
 */
#include "platform/rpc/json_rpc_handler.h"

#include <ace/Log_Msg.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>

#include "brt/natoi.h"

// The error for a call refused by the policy, displaced from the queue or left without a worker.
const char JSON_RPC_Thread_Handler::BUSY_TEXT[] = "Server busy, try again later";

JSON_RPC_Handler::~JSON_RPC_Handler() {}

int JSON_RPC_Handler::init(int, char*[]) { return 0; }

int JSON_RPC_Handler::fini() { return 0; }

// Qualified, so this class's fini runs; after an earlier fini it finds no dispatcher and no
// workers and returns at once.
JSON_RPC_Thread_Handler::~JSON_RPC_Thread_Handler() { JSON_RPC_Thread_Handler::fini(); }

// An unknown name or a value out of its range is refused with false and changes nothing: threads=0
// is refused, queue=0 and line=0 are taken, stall_ms needs at least 1 and call_time_limit_ms takes
// -1.
bool JSON_RPC_Thread_Handler::set_option(const std::string& name, long value) {
  if (name == "threads" && value >= 1 && value <= MAX_THREADS) {
    threads_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "queue" && value >= 0 && value <= MAX_QUEUE) {
    queue_limit_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "line" && value >= 0 && value <= MAX_LINE) {
    line_limit_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "stall_ms" && value >= 1 && value <= INT_MAX) {
    stall_ = std::chrono::milliseconds(value);
    return true;
  }
  if (name == "call_time_limit_ms" && value >= -1 && value <= INT_MAX) {
    call_limit_ms_ = static_cast<int>(value);
    return true;
  }
  return false;
}

// Never fewer than `threads`; with `descriptors` 0 the descriptor bound is dropped and MAX_WORKERS
// is the cap, so the result is max(threads, MAX_WORKERS).
size_t JSON_RPC_Thread_Handler::worker_bound(size_t threads, size_t descriptors) {
  const size_t by_descriptors = descriptors == 0 ? size_t(MAX_WORKERS) : descriptors / DESCRIPTORS_PER_WORKER;
  return std::max(threads, std::min<size_t>(MAX_WORKERS, by_descriptors));
}

namespace {

// 0 when getrlimit fails or the soft limit is unlimited, which worker_bound reads as no bound from
// descriptors.
size_t soft_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

// Every argument must be name=value with a whole number; the first one that is not, or that
// set_option refuses, is logged and init fails before anything starts. A dispatcher already
// running keeps its policy: only the fields change.
int JSON_RPC_Thread_Handler::init(int argc, char* argv[]) {
  for (int i = 0; i < argc; ++i) {
    // A null entry reads as empty, which has no '=' and is refused.
    const char* arg = argv[i] ? argv[i] : "";
    const char* equals = std::strchr(arg, '=');
    long value = 0;
    if (equals) {
      const char* end = arg + std::strlen(arg);
      const char* stop = nullptr;
      errno = 0;
      value = natoi<long>(equals + 1, end, &stop);
      // Text after the number, or an error natoi reports through errno, makes the argument count
      // as having no '='.
      if (errno != 0 || stop != end) equals = nullptr;
    }
    if (!equals || !set_option(std::string(arg, equals), value)) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: unusable argument '%s'\n"), arg));
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (dispatcher_.joinable()) return 0;
  // The policy is built from the options and held limit as they are now; clearing both flags lets
  // a handler ended by fini be started again.
  policy_.reset(new Call_Queue_Policy(policy_limits()));
  stopping_ = finishing_ = false;
  try {
    dispatcher_ = std::thread(&JSON_RPC_Thread_Handler::dispatch, this);
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: cannot start its dispatcher: %s\n"), e.what()));
    // policy_ is already set, so without this queue_call would admit calls that no dispatcher ever
    // hands out; now they are refused as stopping.
    stopping_ = true;
    return -1;
  }
  return 0;
}

// Before init, a throwaway policy built from the same limits gives the answer.
size_t JSON_RPC_Thread_Handler::max_calls() const {
  return policy_ ? policy_->max_held() : Call_Queue_Policy(policy_limits()).max_held();
}

// Kept in held_limit_ so that a policy built by a later init gets it too.
void JSON_RPC_Thread_Handler::limit_held_calls(size_t most) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_limit_ = most;
  if (policy_) policy_->limit_held(most);
}

Call_Queue_Policy::Limits JSON_RPC_Thread_Handler::policy_limits() const {
  Call_Queue_Policy::Limits limits;
  limits.threads = threads_;
  limits.workers = worker_bound(threads_, soft_descriptor_limit());
  limits.queue = queue_limit_;
  limits.line = line_limit_;
  // Half the threads, at least one: 1 thread gives 1, 2 give 1, 5 give 2.
  limits.share = std::max<size_t>(threads_ / 2, 1);
  limits.stall = stall_;
  limits.held = held_limit_;
  return limits;
}

// The dispatcher is taken out under the lock but joined outside it, since dispatch() needs mutex_
// to see finishing_ and return.
int JSON_RPC_Thread_Handler::fini() {
  std::thread dispatcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = finishing_ = true;
    dispatcher.swap(dispatcher_);
  }
  changed_.notify_all();
  // It hands out what is still queued before it ends: idle workers stay
  // until then to serve it.
  if (dispatcher.joinable()) dispatcher.join();
  std::vector<std::thread> ended;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& w : workers_) {
      // Each worker gets the DRAINED event and is woken; the wait below releases mutex_ and ends
      // once every worker thread has taken itself out of workers_.
      move(w.get(), Worker_Life::DRAINED);
      w->wake.notify_all();
    }
    worker_ended_.wait(lock, [this] { return workers_.empty(); });
    ended.swap(ended_);
  }
  // Each ended thread joined those that ended before it.
  for (auto& t : ended) t.join();
  return 0;
}

namespace {

// The cancel timer and target of the call the calling worker serves.
thread_local Cancel_Timer* serving_cancel = nullptr;
thread_local const std::string* serving_call_target = nullptr;

// The caller is gone, or will be before the call could be served.
bool gone(const JSON_RPC_Channel& channel) {
  // A deadline of time_point::max() is never reached, so only abandonment counts then.
  return channel.abandoned() || std::chrono::steady_clock::now() >= channel.deadline();
}

}  // namespace

// -1 on any thread that is not serving a call right now.
int JSON_RPC_Thread_Handler::call_cancel_fd() { return serving_cancel ? serving_cancel->fd() : -1; }

const std::string& JSON_RPC_Thread_Handler::serving_target() {
  static const std::string none;
  return serving_call_target ? *serving_call_target : none;
}

// Every call is accepted with an empty target; an override that returns false has its `error` sent
// as invalid params.
bool JSON_RPC_Thread_Handler::call_target(const JSON_RPC_Object&, Clock::time_point, std::string& target,
                                          std::string&) const {
  target.clear();
  return true;
}

int JSON_RPC_Thread_Handler::handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
                                    const std::shared_ptr<const JSON_RPC_Object>& obj) {
  std::string target, error;
  // The deadline lets the target lookup stop waiting once the caller no longer does.
  if (!call_target(*obj, channel->deadline(), target, error)) return refuse_target(*channel, *obj, error);
  return queue_call(channel, obj, target);
}

int JSON_RPC_Thread_Handler::refuse_target(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj,
                                           const std::string& error) {
  int rc = -1;
  // A notification gets no reply, so rc stays -1; the channel is closed either way.
  if (obj.type() == JSON_RPC_Object::TYPE_REQUEST) rc = channel.send_error(JSON_RPC_E_INVALID_PARAMS, obj.id(), error);
  channel.close();
  return rc;
}

int JSON_RPC_Thread_Handler::queue_call(const std::shared_ptr<JSON_RPC_Channel>& channel,
                                        const std::shared_ptr<const JSON_RPC_Object>& obj, const std::string& target) {
  // Holds the shared pointers, so channel and object outlive the caller of handle().
  Call call{channel, obj, target};
  std::vector<Call_Id> displaced;
  std::vector<Call> taken;  // answered busy, out of the lock
  const char* refused = nullptr;
  Call_Id id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !policy_) {
      refused = "Server stopping";
    } else if (policy_->admit(++last_id_, channel->caller(), call.target, Clock::now(), displaced)) {
      id = last_id_;
      calls_[id] = call;
      for (Call_Id d : displaced) {
        auto c = calls_.find(d);
        // Every id the policy hands back is in calls_: the two are changed together, only under
        // mutex_.
        taken.push_back(std::move(c->second));
        calls_.erase(c);
      }
      changed_.notify_one();
    } else {
      refused = BUSY_TEXT;
    }
  }
  // Replies and closes run outside mutex_, so no channel lock is taken under it.
  for (const Call& t : taken) refuse(t, BUSY_TEXT);
  if (refused) return refuse(call, refused);
  // Registered without mutex_: on a caller already gone, call_gone runs at once on this thread and
  // takes the lock itself. A refused call's channel is already closed, so it never gets here.
  channel->when_abandoned([this, id] { call_gone(id); });
  return 0;
}

// A call still queued is withdrawn and its channel closed unanswered; one being served has its
// cancel timer cut; an id already finished does nothing.
void JSON_RPC_Thread_Handler::call_gone(Call_Id id) {
  std::shared_ptr<JSON_RPC_Channel> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto c = calls_.find(id);
    if (c == calls_.end()) return;
    if (policy_->withdraw(id)) {
      left = c->second.channel;
      calls_.erase(c);
      changed_.notify_one();
    } else {
      // Under the lock, as a worker arms its timer for its next call
      // under it: only this call's waits end.
      auto s = serving_.find(id);
      if (s != serving_.end()) s->second->cancel.cut();
    }
  }
  if (left) left->close();
}

int JSON_RPC_Thread_Handler::refuse(const Call& call, const char* why) {
  return refuse_call(*call.channel, *call.obj, why);
}

int JSON_RPC_Thread_Handler::refuse_call(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, const char* why) {
  int rc = -1;
  // Like refuse_target, but an internal error carrying `why`.
  if (obj.type() == JSON_RPC_Object::TYPE_REQUEST) rc = channel.send_error(JSON_RPC_E_INTERNAL_ERROR, obj.id(), why);
  channel.close();
  return rc;
}

// Refuses what is queued and cuts the timers of calls being served; stopping_ refuses every later
// call. Workers and dispatcher keep running until fini().
void JSON_RPC_Thread_Handler::stop_calls() {
  std::vector<Call> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (policy_) {
      for (Call_Id id : policy_->withdraw_all()) {
        auto c = calls_.find(id);
        queued.push_back(std::move(c->second));
        calls_.erase(c);
      }
    }
    // The calls being served end their waits; a worker's timer is armed
    // again only for a call started before the stop.
    for (auto& s : serving_) s.second->cancel.cut();
  }
  changed_.notify_all();
  for (const Call& call : queued) refuse(call, "Server stopping");
}

// Runs under mutex_: starts every call the policy releases at `now`; calls no worker could take
// are finished in the policy and answered busy outside the lock, then the loop starts over with a
// fresh time. It sleeps until the policy's next change or a notify.
void JSON_RPC_Thread_Handler::dispatch() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::vector<Call> unstarted;
    Call_Id id = 0;
    while (policy_->next(now, id)) {
      if (start_call(id)) continue;
      policy_->finished(id);
      auto c = calls_.find(id);
      unstarted.push_back(std::move(c->second));
      calls_.erase(c);
    }
    if (!unstarted.empty()) {
      lock.unlock();
      for (const Call& call : unstarted) refuse(call, BUSY_TEXT);
      lock.lock();
      continue;
    }
    // finishing_ alone is not enough: calls still queued are handed out first.
    if (finishing_ && policy_->waiting() == 0) return;
    const Clock::time_point until = policy_->next_change(now);
    // max() means no timed change is due, so only a notify wakes it.
    if (until == Clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, until);
  }
}

// A new thread cannot read its call before it is set below: work() first takes mutex_, which the
// dispatcher holds here. False only when no thread could be started.
bool JSON_RPC_Thread_Handler::start_call(Call_Id id) {
  Worker* worker = nullptr;
  if (!idle_.empty()) {
    // The newest idle, so that the others reach their idle time.
    worker = idle_.back();
    move(worker, Worker_Life::GIVEN_CALL);
  } else {
    try {
      workers_.emplace_back(new Worker);
      worker = workers_.back().get();
      worker->thread = std::thread(&JSON_RPC_Thread_Handler::work, this, worker);
    } catch (const std::exception& e) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: cannot start a worker: %s\n"), e.what()));
      // Only a worker already added is removed; its thread never started, so destroying it is
      // allowed.
      if (worker) workers_.pop_back();
      return false;
    }
  }
  worker->call = id;
  serving_[id] = worker;
  // Under the lock, as a stop cuts the timers under it: none is started
  // after a stop, which empties the queue.
  worker->cancel.arm(calls_[id].channel->deadline());
  worker->wake.notify_one();
  return true;
}

// An event the life refuses changes nothing and gives false; otherwise idle_ follows the worker
// into or out of IDLE, so idle_ lists the idle workers as long as every event goes through here.
bool JSON_RPC_Thread_Handler::move(Worker* worker, Worker_Life::Event event) {
  const bool was_idle = worker->life.state() == Worker_Life::IDLE;
  if (!worker->life.take(event)) return false;
  const bool idle = worker->life.state() == Worker_Life::IDLE;
  if (was_idle && !idle)
    idle_.erase(std::find(idle_.begin(), idle_.end(), worker));
  else if (!was_idle && idle)
    idle_.push_back(worker);
  return true;
}

// A worker serves one call at a time: a call whose caller left or whose deadline passed while it
// was queued is closed unserved, and once the call ends, the policy, calls_ and serving_ are all
// told under the lock.
void JSON_RPC_Thread_Handler::work(Worker* self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Worker_Life::State state = self->life.state();
    if (state == Worker_Life::ENDED) break;
    if (state == Worker_Life::IDLE) {
      // A call handed over as the time runs out is still served: the
      // life refuses the end then.
      if (self->wake.wait_for(lock, std::chrono::milliseconds(WORKER_IDLE_MS)) == std::cv_status::timeout)
        move(self, Worker_Life::IDLE_TIME_OVER);
      continue;
    }
    const Call_Id id = self->call;
    // A copy, whose shared pointers keep channel and object alive while the lock is dropped.
    const Call call = calls_[id];
    lock.unlock();
    if (gone(*call.channel)) {
      call.channel->close();
    } else {
      serving_cancel = &self->cancel;
      serving_call_target = &call.target;
      serve(call);
      serving_call_target = nullptr;
      serving_cancel = nullptr;
    }
    lock.lock();
    policy_->finished(id);
    calls_.erase(id);
    serving_.erase(id);
    self->call = 0;
    move(self, Worker_Life::CALL_DONE);
    // The freed place may let the dispatcher start a waiting call.
    changed_.notify_one();
  }
  // It leaves, and joins those that ended before it, so that at most one
  // ended thread waits to be joined.
  std::vector<std::thread> before;
  before.swap(ended_);
  ended_.push_back(std::move(self->thread));
  // Its thread was moved into ended_ first, so no joinable std::thread is destroyed with the
  // Worker.
  workers_.remove_if([self](const std::unique_ptr<Worker>& w) { return w.get() == self; });
  worker_ended_.notify_all();
  lock.unlock();
  for (auto& t : before) t.join();
}

// An exception becomes an internal-error reply for a request; send_error does nothing if a reply
// was already sent, and the channel is closed in every case.
void JSON_RPC_Thread_Handler::serve(const Call& call) {
  try {
    handle_object(*call.channel, *call.obj);
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: exception '%s'\n"), e.what()));
    if (call.obj->type() == JSON_RPC_Object::TYPE_REQUEST)
      call.channel->send_error(JSON_RPC_E_INTERNAL_ERROR, call.obj->id(), "Internal error");
  } catch (...) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: unknown exception\n")));
    if (call.obj->type() == JSON_RPC_Object::TYPE_REQUEST)
      call.channel->send_error(JSON_RPC_E_INTERNAL_ERROR, call.obj->id(), "Internal error");
  }
  call.channel->close();
}

// The post hook always sees the result of handle_object_i, which is returned unchanged.
int JSON_RPC_Thread_Handler::handle_object(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) {
  int rc = handle_object_i(channel, obj);
  handle_object_post(channel, obj, rc);
  return rc;
}

void JSON_RPC_Thread_Handler::handle_object_post(JSON_RPC_Channel&, const JSON_RPC_Object&, int) {}
