/*
 * Which call of a method waits, which is turned away and which runs next:
 * the decisions alone, without threads or clocks of their own, so that a
 * table can drive them.
 *
 * A method has `threads` active places. A call being served stops holding
 * one once it has run for `stall` without ending: it waits on a peer that
 * does not answer, and costs a worker, not the method. Workers are bounded
 * all the same (`workers`), which bounds what hung peers can hold.
 *
 * Callers take turns: the next call is the oldest of the caller with the
 * fewest active calls, callers with as many taking turns. With every
 * active place taken, a caller with no call being served, stalled or not,
 * still has one started beyond them while a worker is free: it need not
 * wait for calls that have yet to stall. It takes a worker, not a place
 * of the queue, and is active until it stalls. A target (a
 * filer's host) runs at most `share` calls at once, stalled ones included;
 * its calls beyond that wait in its own line of at most `line`, beside the
 * method's queue, so that a hung target fills neither the workers nor the
 * places of calls to other targets.
 *
 * The method's places, `threads` plus `queue`, hold its active calls and
 * the waiting calls that their targets would let run. A call finding no
 * place (in the queue, or in its target's line) takes the place of the
 * newest such waiting call of the caller holding the most calls, when that
 * caller holds at least two more than its own; else it is turned away.
 *
 * Besides, the method holds at most `held` calls in all, served or
 * waiting, so that what every method holds fits in what its listener keeps
 * open. A call beyond it takes the place of the newest waiting call of the
 * caller holding the most, when that caller holds at least two more than
 * its own, or else of the target holding the most, when that target holds
 * at least two more than the call's own; else it is turned away.
 */
#ifndef PLATFORM_RPC_CALL_QUEUE_POLICY_H
#define PLATFORM_RPC_CALL_QUEUE_POLICY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Call_Queue_Policy {
 public:
  typedef std::chrono::steady_clock Clock;
  typedef uint64_t Call_Id;

  struct Limits {
    size_t threads = 4;   // active calls
    size_t workers = 64;  // calls being served, stalled ones included
    size_t queue = 64;    // waiting calls that their targets would let run
    size_t line = 8;      // waiting calls of one target beyond its share
    size_t share = 2;     // calls of one target being served
    Clock::duration stall = std::chrono::milliseconds(500);
    size_t held = SIZE_MAX;  // calls served or waiting
  };

  explicit Call_Queue_Policy(const Limits& limits) : limits_(limits) {}

  const Limits& limits() const { return limits_; }
  // From now on, at most `held` calls in all; those it holds beyond stay.
  void limit_held(size_t held) { limits_.held = held; }

  // Takes call `id` of `caller` to `target` (empty: none worth a share):
  // false when it is turned away. A call that gave up its place for it is
  // added to `displaced`, no longer held here.
  bool admit(Call_Id id, const std::string& caller, const std::string& target, Clock::time_point now,
             std::vector<Call_Id>& displaced);

  // The call to serve now, if any; it is then being served from `now` on.
  bool next(Clock::time_point now, Call_Id& id);

  // When next() may give a call with nothing else changing (an active call
  // stalls); Clock::time_point::max() when only a change can.
  Clock::time_point next_change(Clock::time_point now) const;

  // A call being served has ended.
  void finished(Call_Id id);

  // Forgets waiting call `id`; false when it does not wait (being served,
  // or not held).
  bool withdraw(Call_Id id);

  // Forgets every waiting call: their ids, oldest first by caller.
  std::vector<Call_Id> withdraw_all();

  size_t waiting() const { return waiting_count_; }
  size_t serving() const { return serving_.size(); }
  // Calls being served that have not yet stalled.
  size_t active(Clock::time_point now) const;
  // The most calls it holds at once, served or waiting.
  size_t max_held() const;

 private:
  struct Waiting {
    Call_Id id;
    std::string target;
  };
  struct Caller {
    std::deque<Waiting> waiting;
    size_t serving = 0;
  };
  struct Serving {
    std::string caller;
    std::string target;
    Clock::time_point started;
  };
  struct Target {
    size_t serving = 0;
    size_t waiting = 0;
  };
  typedef std::function<bool(const Waiting&)> Place_Test;

  static size_t held(const Caller& c) { return c.waiting.size() + c.serving; }
  bool is_active(const Serving& s, Clock::time_point now) const { return now - s.started < limits_.stall; }
  // How many more calls of a target may be served now.
  size_t free_share(const Target& t) const;
  // How many of a target's waiting calls hold places of the queue; the
  // rest wait in its line.
  size_t queued_of(const Target& t) const;
  size_t line_of(const Target& t) const { return t.waiting - queued_of(t); }
  // Active calls and waiting calls holding places of the queue.
  size_t places_taken(Clock::time_point now) const;
  // Takes out the newest waiting call passing `holds_place` of the caller
  // holding the most, when that holds two more than `caller`.
  bool displace(const std::string& caller, const Place_Test& holds_place, std::vector<Call_Id>& displaced);
  // At the `held` limit: takes out the newest waiting call of the caller
  // holding the most, when that holds two more than `caller`, or else of
  // the target holding the most, when that holds two more than `target`.
  bool displace_beyond_held(const std::string& caller, const std::string& target, std::vector<Call_Id>& displaced);
  void forget_waiting(std::map<std::string, Caller>::iterator caller, std::deque<Waiting>::iterator call);
  void forget_if_idle(const std::string& caller, const std::string& target);

  Limits limits_;
  std::map<std::string, Caller> callers_;  // those holding calls
  std::map<std::string, Target> targets_;  // those with calls held
  std::map<Call_Id, Serving> serving_;
  std::map<Call_Id, std::string> waiting_callers_;
  size_t waiting_count_ = 0;
  size_t targetless_waiting_ = 0;
  std::string last_turn_;  // the caller served last
};

#endif
