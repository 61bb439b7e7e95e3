/*
 * Tracks each call's name lookup in waiting_ under a fresh id. Whichever comes first settles the
 * call, and the others find its entry already gone: the lookup's end, the caller's departure, or
 * stop(). find() registers the call, starts the resolver, then decides under the lock who finishes
 * it. ended() runs `then` for a lookup that finishes later, and caller_gone() gives up and closes.
 * stop() takes every entry, refuses or closes each one, and waits until no `then` is still
 * running.
 */
#include "platform/rpc/call_lookups.h"

#include <vector>

#include "platform/rpc/json_rpc_handler.h"

namespace {

const char STOPPING[] = "Server stopping";

}  // namespace

void Call_Lookups::find(const std::shared_ptr<JSON_RPC_Channel>& channel, const std::string& name, Then then,
                        Refuse refuse) {
  // Ids start at 1, so 0 is left to mean that stop() refused the registration.
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) {
      id = ++last_id_;
      waiting_[id] = Waiting{channel, nullptr, refuse, false};
    }
  }
  if (id == 0) return refuse(STOPPING);
  // Before the lookup starts, so that no departure goes unseen; the
  // queue's own watch takes its place once the call is queued.
  channel->when_abandoned([this, id] { caller_gone(id); });
  std::shared_ptr<Name_Resolver::Query> query;
  std::string text;
  const Name_Resolver::Outcome outcome = resolver_.find(
      name, channel->caller(), [this, id, then](bool found, const std::string& t) { ended(id, then, found, t); },
      query, text);
  // A gone entry without a query means the caller left while resolver_.find() ran. caller_gone()
  // left that case for this code to close.
  bool mine = false, gone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = waiting_.find(id);
    if (w != waiting_.end()) {
      mine = true;
      gone = w->second.gone;
      // The query is stored only when the lookup is pending and the caller stayed; in every other
      // case the entry ends here.
      if (outcome == Name_Resolver::STARTED && !gone)
        w->second.query = query;
      else
        waiting_.erase(w);
    }
  }
  if (outcome == Name_Resolver::STARTED) {
    // Ended already, or its call did (a stop, a departure).
    if (!mine || gone) resolver_.give_up(query);
    if (gone) channel->close();
    return;
  }
  // Answered at once; a stop that took it has answered it.
  if (!mine) return;
  if (gone) return channel->close();
  // BUSY answers with the handler's busy text instead of running `then`.
  if (outcome == Name_Resolver::BUSY) return refuse(JSON_RPC_Thread_Handler::BUSY_TEXT);
  then(outcome == Name_Resolver::FOUND, text);
}

void Call_Lookups::caller_gone(uint64_t id) {
  Waiting left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = waiting_.find(id);
    if (w == waiting_.end()) return;
    // With no query stored yet, find() is still between registering the call and storing its
    // query. Marking the entry lets find() give up and close it there.
    if (!w->second.query) {
      w->second.gone = true;  // find() ends it
      return;
    }
    left = std::move(w->second);
    waiting_.erase(w);
  }
  resolver_.give_up(left.query);
  left.channel->close();
}

void Call_Lookups::ended(uint64_t id, const Then& then, bool found, const std::string& text) {
  Waiting done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = waiting_.find(id);
    if (w == waiting_.end()) return;
    done = std::move(w->second);
    waiting_.erase(w);
    // running_ counts the `then` calls in progress, so stop() can wait for those that had already
    // left waiting_.
    if (!done.gone) ++running_;
  }
  if (done.gone) return done.channel->close();
  then(found, text);
  std::lock_guard<std::mutex> lock(mutex_);
  // The last `then` to finish wakes a stop() that is waiting for running_ to reach 0.
  if (--running_ == 0) idle_.notify_all();
}

void Call_Lookups::stop() {
  std::vector<Waiting> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    // Entries are moved out under the lock but settled outside it, so give_up, close and refuse
    // run without holding mutex_.
    for (auto& w : waiting_) taken.push_back(std::move(w.second));
    waiting_.clear();
  }
  for (Waiting& w : taken) {
    if (w.query) resolver_.give_up(w.query);
    if (w.gone)
      w.channel->close();
    else
      w.refuse(STOPPING);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Only `then` calls already taken by ended() can still be running, since waiting_ is now empty
  // and stopped_ blocks new entries.
  idle_.wait(lock, [this] { return running_ == 0; });
}

void Call_Lookups::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later find() calls register again. Calls answered by stop() stay answered.
  stopped_ = false;
}
