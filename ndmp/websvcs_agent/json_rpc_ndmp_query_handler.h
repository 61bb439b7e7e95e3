// What the three NDMP query handlers share: the filer named in the call's
// params, one control-agent connection per call, one question, the answer
// as the result.
//
// init arguments besides the worker ones: "connect_time_limit_ms" and
// "reply_time_limit_ms" (negative: no limit), the limits of the control
// agent's connect and of each wait for a reply, each cut to what is left of
// the caller's deadline. The filer's host (its IPv4 address, whatever name
// or port the call gives) is the call's target: one host holds at most its
// share of the workers. A name is looked up before the call is queued, as
// part of the call (see Call_Lookups): the call connects to the address it
// was counted against.
#ifndef NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_QUERY_HANDLER_H
#define NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_QUERY_HANDLER_H

#include <chrono>
#include <string>

#include "ndmp/core/control_agent.h"
#include "platform/json_value/json_spirit_value.h"
#include "platform/rpc/call_lookups.h"
#include "platform/rpc/json_rpc_handler.h"

class JSON_RPC_NDMP_Query_Handler : public JSON_RPC_Thread_Handler {
 public:
  JSON_RPC_NDMP_Query_Handler() : lookups_(Name_Resolver::shared()) {}

  int init(int argc, char* argv[]) override;
  int fini() override;
  int handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
             const std::shared_ptr<const JSON_RPC_Object>& obj) override;
  void stop_calls() override;

  // Reads the filer's address, port, authentication letter, user name and
  // clear password from `params`; false (logged) when they are not usable.
  static bool get_connect_info(const json_spirit::Value& params, std::string& address, int& port,
                               int& auth_type, std::string& username, std::string& password);

  // The host of the filer that `params` names, as its IPv4 address, a name
  // looked up until `deadline` at most; empty when `params` names none.
  // False, with `error` set, when the name has no address by then.
  static bool filer_host_of(const json_spirit::Value& params, std::chrono::steady_clock::time_point deadline,
                            std::string& host, std::string& error);

 protected:
  // Asks its question on the open `agent` and fills `result`: null, or the
  // text of the failure.
  typedef const char* (*Question)(ndmp::Control_Agent& agent, json_spirit::Object& result);

  // Serves `obj` with `question`: the result of the channel's send, or -1
  // when `obj` is not a request.
  int serve_query(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, Question question);

  bool set_option(const std::string& name, long value) override;

 private:
  // The filer's address as `params` gives it; null when it gives none.
  static const std::string* filer_address_of(const json_spirit::Value& params);
  static std::string unresolved(const std::string& address, const std::string& why);

  Call_Lookups lookups_;
  int connect_limit_ms_ = ndmp::Control_Agent::DEFAULT_CONNECT_TIME_LIMIT_MS;
  int reply_limit_ms_ = ndmp::Control_Agent::DEFAULT_REPLY_TIME_LIMIT_MS;
};

#endif
