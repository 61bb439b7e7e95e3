/*
 * The name lookups that a method's calls wait on before they are queued.
 * A lookup is part of its call: the call's deadline and its caller's
 * departure (JSON_RPC_Channel::when_abandoned) give it up, and so does the
 * method's stop, which answers the call "Server stopping". The caller's
 * HTTP worker does not wait for it: it waits for the call's reply, as for
 * any call.
 */
#ifndef PLATFORM_RPC_CALL_LOOKUPS_H
#define PLATFORM_RPC_CALL_LOOKUPS_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rpc/json_rpc_channel.h"
#include "platform/rpc/json_rpc_object.h"
#include "platform/rpc/name_resolver.h"

class Call_Lookups {
 public:
  // What a lookup came to, for a call still waiting: its address, or why
  // it has none.
  typedef std::function<void(bool found, const std::string& text)> Then;
  // Answers a call that was not looked up: "Server busy, ..." beyond the
  // resolver's bounds, "Server stopping" after stop().
  typedef std::function<void(const char* why)> Refuse;

  explicit Call_Lookups(Name_Resolver& resolver) : resolver_(resolver) {}
  ~Call_Lookups() { stop(); }
  Call_Lookups(const Call_Lookups&) = delete;
  Call_Lookups& operator=(const Call_Lookups&) = delete;

  // Looks `name` up for the call on `channel`; `then` or `refuse` runs
  // once, here or on the resolver's thread, unless the call ends first:
  // then its channel is closed (after a stop, answered "Server stopping").
  void find(const std::shared_ptr<JSON_RPC_Channel>& channel, const std::string& name, Then then, Refuse refuse);

  // Gives up every lookup in flight, answering its call "Server stopping",
  // and refuses later ones so until resume(); returns once no `then` runs.
  void stop();
  void resume();

 private:
  struct Waiting {
    std::shared_ptr<JSON_RPC_Channel> channel;
    std::shared_ptr<Name_Resolver::Query> query;  // null until started
    Refuse refuse;
    bool gone = false;  // its caller left before it started
  };

  // Call `id`'s caller left: its lookup is given up and its channel closed.
  void caller_gone(uint64_t id);
  // The lookup of call `id` ended, on the resolver's thread.
  void ended(uint64_t id, const Then& then, bool found, const std::string& text);

  Name_Resolver& resolver_;
  std::mutex mutex_;
  std::condition_variable idle_;  // no `then` runs
  std::map<uint64_t, Waiting> waiting_;
  uint64_t last_id_ = 0;
  size_t running_ = 0;  // `then`s running
  bool stopped_ = false;
};

#endif
