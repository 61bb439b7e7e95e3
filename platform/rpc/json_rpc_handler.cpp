#include "platform/rpc/json_rpc_handler.h"

#include <ace/Log_Msg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>

#include "brt/natoi.h"

JSON_RPC_Handler::~JSON_RPC_Handler() {}

int JSON_RPC_Handler::init(int, char*[]) { return 0; }

int JSON_RPC_Handler::fini() { return 0; }

JSON_RPC_Thread_Handler::~JSON_RPC_Thread_Handler() { JSON_RPC_Thread_Handler::fini(); }

bool JSON_RPC_Thread_Handler::set_option(const std::string& name, long value) {
  if (name == "threads" && value >= 1 && value <= MAX_THREADS) {
    threads_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "queue" && value >= 0 && value <= MAX_QUEUE) {
    queue_limit_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "call_time_limit_ms" && value >= -1 && value <= INT_MAX) {
    call_limit_ms_ = static_cast<int>(value);
    return true;
  }
  return false;
}

int JSON_RPC_Thread_Handler::init(int argc, char* argv[]) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    const char* equals = std::strchr(arg, '=');
    long value = 0;
    if (equals) {
      const char* end = arg + std::strlen(arg);
      const char* stop = nullptr;
      errno = 0;
      value = natoi<long>(equals + 1, end, &stop);
      if (errno != 0 || stop != end) equals = nullptr;
    }
    if (!equals || !set_option(std::string(arg, equals), value)) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: unusable argument '%s'\n"), arg));
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!workers_.empty()) return 0;
  stopping_ = false;
  try {
    while (cancels_.size() < threads_) cancels_.emplace_back(new Cancel_Timer);
    for (size_t i = 0; i < threads_; ++i) workers_.emplace_back(&JSON_RPC_Thread_Handler::work, this, i);
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: cannot start its workers: %s\n"), e.what()));
    stopping_ = true;
    queued_.notify_all();
    return -1;  // fini joins those that started
  }
  return 0;
}

int JSON_RPC_Thread_Handler::fini() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  queued_.notify_all();
  for (auto& w : workers) w.join();
  return 0;
}

namespace {

// The cancel timer of the call the calling worker serves.
thread_local Cancel_Timer* serving_cancel = nullptr;

// The caller is gone, or will be before the call could be served.
bool gone(const JSON_RPC_Channel& channel) {
  return channel.abandoned() || std::chrono::steady_clock::now() >= channel.deadline();
}

}  // namespace

int JSON_RPC_Thread_Handler::call_cancel_fd() { return serving_cancel ? serving_cancel->fd() : -1; }

size_t JSON_RPC_Thread_Handler::target_share() const { return std::max<size_t>(workers_.size() / 2, 1); }

bool JSON_RPC_Thread_Handler::has_room() const { return queued_count_ + busy_ < workers_.size() + queue_limit_; }

bool JSON_RPC_Thread_Handler::make_room(const std::string& caller, std::vector<Call>& taken) {
  auto held = [](const Caller& c) { return c.queue.size() + c.running; };
  auto own = callers_.find(caller);
  const size_t mine = own == callers_.end() ? 0 : held(own->second);
  auto most = callers_.end();
  for (auto c = callers_.begin(); c != callers_.end(); ++c)
    if (c != own && !c->second.queue.empty() && (most == callers_.end() || held(c->second) > held(most->second)))
      most = c;
  if (most == callers_.end() || held(most->second) < mine + 2) return false;
  taken.push_back(std::move(most->second.queue.back()));
  most->second.queue.pop_back();
  --queued_count_;
  // Still there: it holds at least two calls.
  return true;
}

void JSON_RPC_Thread_Handler::drop_abandoned() {
  for (auto c = callers_.begin(); c != callers_.end();) {
    std::deque<Call>& queue = c->second.queue;
    for (auto q = queue.begin(); q != queue.end();) {
      if (!gone(*q->channel)) {
        ++q;
        continue;
      }
      q->channel->close();
      q = queue.erase(q);
      --queued_count_;
    }
    if (queue.empty() && c->second.running == 0)
      c = callers_.erase(c);
    else
      ++c;
  }
}

int JSON_RPC_Thread_Handler::handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
                                    const std::shared_ptr<const JSON_RPC_Object>& obj) {
  Call call{channel, obj, call_target(*obj)};
  const std::string& caller = channel->caller();
  std::vector<Call> taken;  // answered busy, out of the lock
  const char* refused = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls whose callers gave up hold no place.
    if (!has_room()) drop_abandoned();
    if (stopping_ || workers_.empty()) {
      refused = "Server stopping";
    } else if (has_room() || make_room(caller, taken)) {
      callers_[caller].queue.push_back(std::move(call));
      ++queued_count_;
      queued_.notify_one();
    } else {
      refused = "Server busy, try again later";
    }
  }
  for (const Call& t : taken) refuse(t, "Server busy, try again later");
  return refused ? refuse(call, refused) : 0;
}

int JSON_RPC_Thread_Handler::refuse(const Call& call, const char* why) {
  int rc = -1;
  if (call.obj->type() == JSON_RPC_Object::TYPE_REQUEST)
    rc = call.channel->send_error(JSON_RPC_E_INTERNAL_ERROR, call.obj->id(), why);
  call.channel->close();
  return rc;
}

void JSON_RPC_Thread_Handler::stop_calls() {
  std::vector<Call> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto c = callers_.begin(); c != callers_.end();) {
      for (Call& call : c->second.queue) queued.push_back(std::move(call));
      c->second.queue.clear();
      if (c->second.running == 0)
        c = callers_.erase(c);
      else
        ++c;
    }
    queued_count_ = 0;
    // The calls being served end their waits; an idle worker's timer is
    // armed again only for a call taken before the stop.
    for (auto& cancel : cancels_) cancel->cut();
  }
  queued_.notify_all();
  for (const Call& call : queued) refuse(call, "Server stopping");
}

bool JSON_RPC_Thread_Handler::next_turn(Turn& turn) {
  if (queued_count_ == 0) return false;
  const size_t share = target_share();
  bool found = false;
  size_t fewest = 0;
  // From the one after the caller served last, so that callers serving as
  // many calls take turns.
  auto c = callers_.upper_bound(last_turn_);
  for (size_t i = 0; i < callers_.size(); ++i, ++c) {
    if (c == callers_.end()) c = callers_.begin();
    Caller& caller = c->second;
    if (caller.queue.empty() || (found && caller.running >= fewest)) continue;
    for (auto q = caller.queue.begin(); q != caller.queue.end(); ++q) {
      if (!q->target.empty()) {
        auto t = targets_.find(q->target);
        if (t != targets_.end() && t->second >= share) continue;
      }
      turn = Turn{c, q};
      found = true;
      fewest = caller.running;
      break;
    }
    if (found && fewest == 0) break;
  }
  return found;
}

void JSON_RPC_Thread_Handler::work(size_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  Cancel_Timer& cancel = *cancels_[worker];
  for (;;) {
    Turn turn;
    bool found = false;
    queued_.wait(lock, [&] {
      found = next_turn(turn);
      return found || (stopping_ && queued_count_ == 0);
    });
    if (!found) return;  // stopping, and nothing left to serve
    Call call = std::move(*turn.call);
    turn.caller->second.queue.erase(turn.call);
    --queued_count_;
    ++turn.caller->second.running;
    last_turn_ = turn.caller->first;
    if (!call.target.empty()) ++targets_[call.target];
    ++busy_;
    // Under the lock, as a stop cuts the timers under it: none is taken
    // after a stop, which empties the queue.
    cancel.arm(call.channel->deadline());
    lock.unlock();
    if (gone(*call.channel)) {
      call.channel->close();
    } else {
      serving_cancel = &cancel;
      serve(call);
      serving_cancel = nullptr;
    }
    lock.lock();
    --busy_;
    if (!call.target.empty()) {
      auto t = targets_.find(call.target);
      if (--t->second == 0) targets_.erase(t);
    }
    call = Call();
    // Still there: a caller with a call running is never forgotten.
    if (--turn.caller->second.running == 0 && turn.caller->second.queue.empty()) callers_.erase(turn.caller);
    // A call held back by its target's share may go now, on any worker.
    if (queued_count_ > 0) queued_.notify_all();
  }
}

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

int JSON_RPC_Thread_Handler::handle_object(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) {
  int rc = handle_object_i(channel, obj);
  handle_object_post(channel, obj, rc);
  return rc;
}

void JSON_RPC_Thread_Handler::handle_object_post(JSON_RPC_Channel&, const JSON_RPC_Object&, int) {}
