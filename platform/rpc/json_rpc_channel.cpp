/*
 * Defaults for reply channels: the caller is the empty string, and send_error builds an error
 * reply and sends it.
 */
#include "platform/rpc/json_rpc_channel.h"

JSON_RPC_Channel::~JSON_RPC_Channel() {}

const std::string& JSON_RPC_Channel::caller() const {
  static const std::string unknown;
  return unknown;
}

int JSON_RPC_Channel::send_error(int code, const json_spirit::Value& id, const std::string& message,
                                 const json_spirit::Value& data) {
  return send(JSON_RPC_Object::error_reply(code, id, message, data));
}
