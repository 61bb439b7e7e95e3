#include "ndmp/websvcs_agent/json_rpc_ndmp_query_handler.h"

#include <ace/Log_Msg.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

#include "common/stored_password_key.h"
#include "json_spirit/json_extractor.h"
#include "platform/runtime/string_cipher.h"

JSON_RPC_NDMP_Query_Handler::JSON_RPC_NDMP_Query_Handler()
    : cancel_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (cancel_fd_ < 0) ACE_ERROR((LM_WARNING, ACE_TEXT("JSON-RPC NDMP handler: no eventfd, errno=%d, %m\n"), errno));
}

JSON_RPC_NDMP_Query_Handler::~JSON_RPC_NDMP_Query_Handler() {
  // The workers may wait on the descriptor until they are ended.
  JSON_RPC_Thread_Handler::fini();
  if (cancel_fd_ >= 0) close(cancel_fd_);
}

void JSON_RPC_NDMP_Query_Handler::cut_running_calls() {
  // Never read: it stays readable, so a call that connects later fails too.
  const uint64_t one = 1;
  if (cancel_fd_ >= 0 && write(cancel_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one) && errno != EAGAIN)
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC NDMP handler: cannot cut calls short, errno=%d, %m\n"), errno));
}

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

  ndmp::Control_Agent agent;
  agent.set_time_limits(connect_limit_ms_, reply_limit_ms_);
  agent.set_cancel_fd(cancel_fd_);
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
