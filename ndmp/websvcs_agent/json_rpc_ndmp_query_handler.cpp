#include "ndmp/websvcs_agent/json_rpc_ndmp_query_handler.h"

#include <ace/Log_Msg.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <new>

#include "common/stored_password_key.h"
#include "json_spirit/json_extractor.h"
#include "platform/json_value/json_object_get.h"
#include "platform/rpc/name_resolver.h"
#include "platform/runtime/string_cipher.h"

namespace {

// What is left of the caller's time, in milliseconds rounded up, so that a
// wait cut to it ends no sooner than the caller gives up; -1: no deadline,
// 0: none left.
int ms_left(const JSON_RPC_Channel& channel) {
  const auto deadline = channel.deadline();
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>((ns + 999999) / 1000000, INT_MAX));
}

// `limit_ms` (negative: none) cut to `left_ms` (negative: no deadline).
int cut_to(int limit_ms, int left_ms) {
  if (left_ms < 0) return limit_ms;
  return limit_ms < 0 ? left_ms : std::min(limit_ms, left_ms);
}

}  // namespace

bool JSON_RPC_NDMP_Query_Handler::set_option(const std::string& name, long value) {
  const bool limit = value >= -1 && value <= INT_MAX;
  if (name == "connect_time_limit_ms" && limit) {
    connect_limit_ms_ = static_cast<int>(value);
    return true;
  }
  if (name == "reply_time_limit_ms" && limit) {
    reply_limit_ms_ = static_cast<int>(value);
    return true;
  }
  return JSON_RPC_Thread_Handler::set_option(name, value);
}

const std::string* JSON_RPC_NDMP_Query_Handler::filer_address_of(const json_spirit::Value& params) {
  if (params.type() != json_spirit::obj_type) return nullptr;
  // Params that name no filer are refused by the call itself.
  return json_spirit::object_get_str(params.get_obj(), "address");
}

std::string JSON_RPC_NDMP_Query_Handler::unresolved(const std::string& address, const std::string& why) {
  return "Failed to resolve filer address '" + address + "': " + why;
}

bool JSON_RPC_NDMP_Query_Handler::filer_host_of(const json_spirit::Value& params,
                                                std::chrono::steady_clock::time_point deadline, std::string& host,
                                                std::string& error) {
  host.clear();
  const std::string* address = filer_address_of(params);
  if (!address) return true;
  std::string text;
  if (Name_Resolver::shared().find_by(*address, std::string(), deadline, text)) {
    host = text;
    return true;
  }
  error = unresolved(*address, text);
  return false;
}

int JSON_RPC_NDMP_Query_Handler::init(int argc, char* argv[]) {
  lookups_.resume();
  return JSON_RPC_Thread_Handler::init(argc, argv);
}

int JSON_RPC_NDMP_Query_Handler::fini() {
  lookups_.stop();
  return JSON_RPC_Thread_Handler::fini();
}

void JSON_RPC_NDMP_Query_Handler::stop_calls() {
  lookups_.stop();
  JSON_RPC_Thread_Handler::stop_calls();
}

int JSON_RPC_NDMP_Query_Handler::handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
                                        const std::shared_ptr<const JSON_RPC_Object>& obj) {
  const std::string* named = filer_address_of(obj->params());
  if (!named) return queue_call(channel, obj, std::string());
  const std::string address = *named;
  lookups_.find(
      channel, address,
      [this, channel, obj, address](bool found, const std::string& text) {
        if (found)
          queue_call(channel, obj, text);
        else
          refuse_target(*channel, *obj, unresolved(address, text));
      },
      [channel, obj](const char* why) { refuse_call(*channel, *obj, why); });
  return 0;
}

bool JSON_RPC_NDMP_Query_Handler::get_connect_info(const json_spirit::Value& params, std::string& address,
                                                   int& port, int& auth_type, std::string& username,
                                                   std::string& password) {
  try {
    const json_spirit::Object& obj = params.get_obj();
    std::string auth;
    json_spirit::extract_or_throw(obj)("address", address)("port", port)("auth_type", auth);
    // What a caller sends is worth a warning at most, never a stack trace.
    if (auth.empty()) {
      ACE_ERROR((LM_WARNING, ACE_TEXT("JSON-RPC NDMP handler: auth_type is empty\n")));
      return false;
    }
    auth_type = std::tolower(static_cast<unsigned char>(auth[0]));
    if (auth_type == 'n') return true;

    json_spirit::extract_or_throw(obj)("username", username)("password", password);
    std::string clear =
        decrypt_string(password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
    if (clear.empty()) return false;
    password.swap(clear);
    return true;
  } catch (const std::exception& e) {
    ACE_ERROR((LM_WARNING, ACE_TEXT("Exception catch on get_connect_info, error='%s'\n"), e.what()));
    return false;
  }
}

int JSON_RPC_NDMP_Query_Handler::serve_query(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj,
                                             Question question) {
  // A notification asks for nothing: one batch may hold thousands, so
  // each is worth a debug line at most.
  if (obj.type() != JSON_RPC_Object::TYPE_REQUEST) {
    ACE_DEBUG((LM_DEBUG, ACE_TEXT("JSON-RPC NDMP handler: notification of %C ignored\n"), obj.method().c_str()));
    return -1;
  }
  // Every error reply carries the request's id, so that the caller can
  // match it to its question.
  const json_spirit::Value& id = obj.id();
  if (obj.params().type() != json_spirit::obj_type)
    return channel.send_error(JSON_RPC_E_INVALID_PARAMS, id, "Invalid request, params must be object");

  std::string address, username, password;
  int port = 0, auth_type = 0;
  if (!get_connect_info(obj.params(), address, port, auth_type, username, password))
    return channel.send_error(JSON_RPC_E_INVALID_PARAMS, id, "Invalid request");

  // The caller has gone: no reply would be taken.
  const int left_ms = ms_left(channel);
  if (left_ms == 0) return -1;

  ndmp::Control_Agent agent;
  agent.set_time_limits(cut_to(connect_limit_ms_, left_ms), cut_to(reply_limit_ms_, left_ms));
  // Every wait, the ones inside a reply included, ends with the caller's
  // deadline or the host's stop.
  agent.set_cancel_fd(call_cancel_fd());
  // The host the call was counted against, rather than a second lookup
  // that may answer otherwise.
  if (!serving_target().empty()) address = serving_target();
  if (agent.connect_open(address.c_str(), port, auth_type, username.c_str(), password.c_str()) != 0)
    return channel.send_error(JSON_RPC_E_INVALID_PARAMS, id, agent.errmsg());

  json_spirit::Object result;
  if (const char* failed = question(agent, result))
    return channel.send_error(JSON_RPC_E_INTERNAL_ERROR, id, failed);

  std::unique_ptr<JSON_RPC_Response> response(new (std::nothrow) JSON_RPC_Response(obj));
  if (!response) {
    errno = ENOMEM;
    return channel.send_error(JSON_RPC_E_INTERNAL_ERROR, id, "Internal error, out of memory.");
  }
  response->result() = std::move(result);
  return channel.send(*response);
}
