// What the three NDMP query handlers share: the filer named in the call's
// params, one control-agent connection per call, one question, the answer
// as the result.
//
// init arguments besides the worker ones: "connect_time_limit_ms" and
// "reply_time_limit_ms" (negative: no limit), the limits of the control
// agent's connect and of each wait for a reply, each cut to what is left of
// the caller's deadline. The filer (address and port) is the call's target:
// one filer holds at most its share of the workers.
#ifndef NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_QUERY_HANDLER_H
#define NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_QUERY_HANDLER_H

#include <string>

#include "ndmp/core/control_agent.h"
#include "platform/json_value/json_spirit_value.h"
#include "platform/rpc/json_rpc_handler.h"

class JSON_RPC_NDMP_Query_Handler : public JSON_RPC_Thread_Handler {
 public:
  // Reads the filer's address, port, authentication letter, user name and
  // clear password from `params`; false (logged) when they are not usable.
  static bool get_connect_info(const json_spirit::Value& params, std::string& address, int& port,
                               int& auth_type, std::string& username, std::string& password);

  // The filer that `params` names, as "address:port", one text for each
  // way of writing the same address and port (an IPv4 address in any form
  // that the connect reads, a host name in any case, port 0 for the NDMP
  // port); empty when `params` names none.
  static std::string filer_of(const json_spirit::Value& params);

 protected:
  // Asks its question on the open `agent` and fills `result`: null, or the
  // text of the failure.
  typedef const char* (*Question)(ndmp::Control_Agent& agent, json_spirit::Object& result);

  // Serves `obj` with `question`: the result of the channel's send, or -1
  // when `obj` is not a request.
  int serve_query(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj, Question question);

  bool set_option(const std::string& name, long value) override;
  std::string call_target(const JSON_RPC_Object& obj) const override { return filer_of(obj.params()); }

 private:
  int connect_limit_ms_ = ndmp::Control_Agent::DEFAULT_CONNECT_TIME_LIMIT_MS;
  int reply_limit_ms_ = ndmp::Control_Agent::DEFAULT_REPLY_TIME_LIMIT_MS;
};

#endif
