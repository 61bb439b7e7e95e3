/*
 * One JSON-RPC 2.0 message: a request, a notification, a response or an
 * error reply, read from and turned into its JSON value.
 */
#ifndef PLATFORM_RPC_JSON_RPC_OBJECT_H
#define PLATFORM_RPC_JSON_RPC_OBJECT_H

#include <string>

#include "platform/json_value/json_spirit_value.h"

// The error codes of JSON-RPC 2.0.
enum {
  JSON_RPC_E_PARSE_ERROR = -32700,
  JSON_RPC_E_INVALID_REQUEST = -32600,
  JSON_RPC_E_METHOD_NOT_FOUND = -32601,
  JSON_RPC_E_INVALID_PARAMS = -32602,
  JSON_RPC_E_INTERNAL_ERROR = -32603
};

class JSON_RPC_Object {
 public:
  enum Type {
    TYPE_INVALID = 0,
    TYPE_NOTIFICATION = 1,
    TYPE_REQUEST = 2,
    TYPE_RESPONSE = 3,
    TYPE_ERROR = 4
  };

  explicit JSON_RPC_Object(Type type = TYPE_INVALID) : type_(type) {}
  virtual ~JSON_RPC_Object();

  // Reads one call: a request, or a notification when there is no "id".
  // False when `value` is not a valid call; `id` then holds the id when one
  // could be read (else null), and `why` says what is wrong.
  bool read_call(const json_spirit::Value& value, std::string* why);

  static JSON_RPC_Object error_reply(int code, const json_spirit::Value& id, const std::string& message,
                                     const json_spirit::Value& data = json_spirit::Value());

  // The message as JSON-RPC 2.0 sends it.
  json_spirit::Value to_value() const;

  Type type() const { return type_; }
  const std::string& method() const { return method_; }
  const json_spirit::Value& id() const { return id_; }
  const json_spirit::Value& params() const { return params_; }
  json_spirit::Value& result() { return result_; }
  const json_spirit::Value& result() const { return result_; }
  int error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }

 protected:
  Type type_;
  std::string method_;
  json_spirit::Value id_;
  json_spirit::Value params_;  // null when the call has none
  json_spirit::Value result_;
  int error_code_ = 0;
  std::string error_message_;
  json_spirit::Value error_data_;
};

// The response to `request`, carrying its id; the handler fills result().
class JSON_RPC_Response : public JSON_RPC_Object {
 public:
  explicit JSON_RPC_Response(const JSON_RPC_Object& request);
};

#endif
