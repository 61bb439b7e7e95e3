#include "platform/rpc/call_queue_policy.h"

#include <algorithm>
#include <cstddef>

size_t Call_Queue_Policy::free_share(const Target& t) const {
  return t.serving < limits_.share ? limits_.share - t.serving : 0;
}

size_t Call_Queue_Policy::queued_of(const Target& t) const { return std::min(t.waiting, free_share(t)); }

size_t Call_Queue_Policy::active(Clock::time_point now) const {
  size_t n = 0;
  for (const auto& s : serving_) n += is_active(s.second, now) ? 1 : 0;
  return n;
}

size_t Call_Queue_Policy::places_taken(Clock::time_point now) const {
  // Calls started beyond the threads hold workers, not places.
  size_t n = std::min(active(now), limits_.threads) + targetless_waiting_;
  for (const auto& t : targets_) n += queued_of(t.second);
  return n;
}

size_t Call_Queue_Policy::max_held() const {
  // A target has a line once its share is served, or once the rest of its
  // share waits in places of the queue: at most one target for each share
  // of the workers and one for each place.
  const size_t places = limits_.threads + limits_.queue;
  const size_t lines = limits_.workers / std::max<size_t>(limits_.share, 1) + places;
  return std::min(limits_.workers + places + lines * limits_.line, limits_.held);
}

bool Call_Queue_Policy::displace(const std::string& caller, const Place_Test& holds_place,
                                 std::vector<Call_Id>& displaced) {
  auto own = callers_.find(caller);
  const size_t mine = own == callers_.end() ? 0 : held(own->second);
  auto most = callers_.end();
  for (auto c = callers_.begin(); c != callers_.end(); ++c) {
    if (c == own || (most != callers_.end() && held(c->second) <= held(most->second))) continue;
    if (std::any_of(c->second.waiting.begin(), c->second.waiting.end(), holds_place)) most = c;
  }
  if (most == callers_.end() || held(most->second) < mine + 2) return false;
  std::deque<Waiting>& waiting = most->second.waiting;
  auto newest = std::find_if(waiting.rbegin(), waiting.rend(), holds_place);
  displaced.push_back(newest->id);
  // Still there: it holds at least two calls.
  forget_waiting(most, std::prev(newest.base()));
  return true;
}

bool Call_Queue_Policy::displace_beyond_held(const std::string& caller, const std::string& target,
                                             std::vector<Call_Id>& displaced) {
  if (displace(caller, [](const Waiting&) { return true; }, displaced)) return true;
  const auto held_by = [](const Target& t) { return t.serving + t.waiting; };
  auto own = target.empty() ? targets_.end() : targets_.find(target);
  const size_t mine = own == targets_.end() ? 0 : held_by(own->second);
  auto most = targets_.end();
  for (auto t = targets_.begin(); t != targets_.end(); ++t)
    if (t != own && t->second.waiting > 0 && (most == targets_.end() || held_by(t->second) > held_by(most->second)))
      most = t;
  if (most == targets_.end() || held_by(most->second) < mine + 2) return false;
  // Its newest waiting call: ids grow with each call taken.
  auto of = callers_.end();
  std::deque<Waiting>::iterator newest;
  for (auto c = callers_.begin(); c != callers_.end(); ++c)
    for (auto w = c->second.waiting.begin(); w != c->second.waiting.end(); ++w)
      if (w->target == most->first && (of == callers_.end() || w->id > newest->id)) {
        of = c;
        newest = w;
      }
  displaced.push_back(newest->id);
  forget_waiting(of, newest);
  return true;
}

bool Call_Queue_Policy::admit(Call_Id id, const std::string& caller, const std::string& target,
                              Clock::time_point now, std::vector<Call_Id>& displaced) {
  bool placed = false;
  auto t = target.empty() ? targets_.end() : targets_.find(target);
  if (t != targets_.end() && t->second.waiting >= free_share(t->second)) {
    // Its target serves its share, or will once the calls ahead of it run:
    // it waits in the target's own line.
    placed = line_of(t->second) < limits_.line ||
             displace(caller, [&](const Waiting& w) { return w.target == target; }, displaced);
  } else {
    placed = places_taken(now) < limits_.threads + limits_.queue ||
             displace(caller,
                      [this](const Waiting& w) {
                        if (w.target.empty()) return true;
                        auto of = targets_.find(w.target);
                        return line_of(of->second) == 0;
                      },
                      displaced);
  }
  if (!placed) return false;
  // A place given up for it left room; else it adds to what is held.
  if (waiting_count_ + serving_.size() >= limits_.held && !displace_beyond_held(caller, target, displaced))
    return false;
  callers_[caller].waiting.push_back(Waiting{id, target});
  waiting_callers_[id] = caller;
  ++waiting_count_;
  if (target.empty())
    ++targetless_waiting_;
  else
    ++targets_[target].waiting;
  return true;
}

bool Call_Queue_Policy::next(Clock::time_point now, Call_Id& id) {
  if (waiting_count_ == 0 || serving_.size() >= limits_.workers) return false;
  // With every thread taken, only a caller with no call being served may
  // start one, beyond them: calls still short of their stall hold the
  // threads for a while, and a fresh caller does not wait behind the turns
  // of callers whose calls are stalled.
  const bool beyond = active(now) >= limits_.threads;
  std::map<std::string, size_t> active_of;
  for (const auto& s : serving_)
    if (is_active(s.second, now)) ++active_of[s.second.caller];
  // From the one after the caller served last, so that callers with as
  // many active calls take turns.
  auto chosen = callers_.end();
  std::deque<Waiting>::iterator call;
  size_t fewest = 0;
  auto c = callers_.upper_bound(last_turn_);
  for (size_t i = 0; i < callers_.size(); ++i, ++c) {
    if (c == callers_.end()) c = callers_.begin();
    auto a = active_of.find(c->first);
    const size_t actives = a == active_of.end() ? 0 : a->second;
    if ((chosen != callers_.end() && actives >= fewest) || (beyond && c->second.serving > 0)) continue;
    std::deque<Waiting>& waiting = c->second.waiting;
    auto first = std::find_if(waiting.begin(), waiting.end(), [this](const Waiting& w) {
      return w.target.empty() || targets_.find(w.target)->second.serving < limits_.share;
    });
    if (first == waiting.end()) continue;
    chosen = c;
    call = first;
    fewest = actives;
    if (fewest == 0) break;
  }
  if (chosen == callers_.end()) return false;
  id = call->id;
  // Counted as served first, so that neither its caller nor its target
  // is forgotten as idle.
  serving_[id] = Serving{chosen->first, call->target, now};
  ++chosen->second.serving;
  if (!call->target.empty()) ++targets_[call->target].serving;
  last_turn_ = chosen->first;
  forget_waiting(chosen, call);
  return true;
}

Call_Queue_Policy::Clock::time_point Call_Queue_Policy::next_change(Clock::time_point now) const {
  if (waiting_count_ == 0 || serving_.size() >= limits_.workers) return Clock::time_point::max();
  std::vector<Clock::time_point> stalls;
  for (const auto& s : serving_)
    if (is_active(s.second, now)) stalls.push_back(s.second.started + limits_.stall);
  if (limits_.threads == 0 || stalls.size() < limits_.threads) return Clock::time_point::max();
  // Once as many have stalled as were started beyond the threads, and one
  // more, a thread is free.
  auto freeing = stalls.begin() + static_cast<std::ptrdiff_t>(stalls.size() - limits_.threads);
  std::nth_element(stalls.begin(), freeing, stalls.end());
  return *freeing;
}

void Call_Queue_Policy::finished(Call_Id id) {
  auto s = serving_.find(id);
  if (s == serving_.end()) return;
  const Serving done = std::move(s->second);
  serving_.erase(s);
  --callers_[done.caller].serving;
  if (!done.target.empty()) --targets_[done.target].serving;
  forget_if_idle(done.caller, done.target);
}

void Call_Queue_Policy::forget_waiting(std::map<std::string, Caller>::iterator caller,
                                       std::deque<Waiting>::iterator call) {
  const std::string target = call->target;
  waiting_callers_.erase(call->id);
  caller->second.waiting.erase(call);
  --waiting_count_;
  if (target.empty())
    --targetless_waiting_;
  else
    --targets_[target].waiting;
  forget_if_idle(caller->first, target);
}

void Call_Queue_Policy::forget_if_idle(const std::string& caller, const std::string& target) {
  auto c = callers_.find(caller);
  if (c != callers_.end() && held(c->second) == 0) callers_.erase(c);
  auto t = target.empty() ? targets_.end() : targets_.find(target);
  if (t != targets_.end() && t->second.serving == 0 && t->second.waiting == 0) targets_.erase(t);
}

bool Call_Queue_Policy::withdraw(Call_Id id) {
  auto w = waiting_callers_.find(id);
  if (w == waiting_callers_.end()) return false;
  auto c = callers_.find(w->second);
  std::deque<Waiting>& waiting = c->second.waiting;
  auto call = std::find_if(waiting.begin(), waiting.end(), [id](const Waiting& x) { return x.id == id; });
  forget_waiting(c, call);
  return true;
}

std::vector<Call_Queue_Policy::Call_Id> Call_Queue_Policy::withdraw_all() {
  std::vector<Call_Id> ids;
  for (const auto& c : callers_)
    for (const Waiting& w : c.second.waiting) ids.push_back(w.id);
  for (Call_Id id : ids) withdraw(id);
  return ids;
}
