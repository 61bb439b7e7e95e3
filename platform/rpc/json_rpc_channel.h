/*
 * Where a handler sends the reply to one call.
 */
#ifndef PLATFORM_RPC_JSON_RPC_CHANNEL_H
#define PLATFORM_RPC_JSON_RPC_CHANNEL_H

#include <chrono>
#include <functional>
#include <string>

#include "platform/json_value/json_spirit_value.h"
#include "platform/rpc/json_rpc_object.h"

class JSON_RPC_Channel {
 public:
  virtual ~JSON_RPC_Channel();

  // Sends a response or an error reply: 0, or -1 when it cannot be sent
  // (one reply per call).
  virtual int send(const JSON_RPC_Object& obj) = 0;

  // The handler is done with the call: whatever it has not sent by now
  // will not come.
  virtual void close() {}

  // The caller no longer waits for the reply: serving the call now would
  // be work for nobody.
  virtual bool abandoned() const { return false; }

  // Has `gone` called once, on any thread, when the caller stops waiting
  // (its deadline has passed or it went away), at once when it already
  // has, and never once the call is closed: a waiting call then leaves its
  // place, a call being served lets go of what it waits on. `gone` must
  // not call back into the channel.
  virtual void when_abandoned(std::function<void()> gone) { (void)gone; }

  // When the caller stops waiting for the reply: the call need not wait for
  // anything past it. time_point::max(): the caller waits as long as it
  // takes.
  virtual std::chrono::steady_clock::time_point deadline() const {
    return std::chrono::steady_clock::time_point::max();
  }

  // Who the call came from (an address; empty: unknown): callers take
  // turns for a method's workers, and the one holding the most calls gives
  // up a place in the queue to another.
  virtual const std::string& caller() const;

  int send_error(int code, const json_spirit::Value& id, const std::string& message,
                 const json_spirit::Value& data = json_spirit::Value());
};

#endif
