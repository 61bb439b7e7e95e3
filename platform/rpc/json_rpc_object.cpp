/*
 * Reads a JSON-RPC 2.0 call from a JSON value, builds error replies and responses, and turns any
 * message back into the JSON value it is sent as. read_call resets the object before its checks,
 * so a refused call leaves an invalid object that holds only the id, when one could be read, and
 * to_value sends that object as an error reply.
 */
#include "platform/rpc/json_rpc_object.h"

#include "platform/json_value/json_object_get.h"

using json_spirit::Object;
using json_spirit::Value;

JSON_RPC_Object::~JSON_RPC_Object() {}

namespace {

// Ids are strings, numbers or null.
bool valid_id(const Value& id) {
  switch (id.type()) {
    case json_spirit::str_type:
    case json_spirit::int_type:
    case json_spirit::real_type:
    case json_spirit::null_type:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool JSON_RPC_Object::read_call(const Value& value, std::string* why) {
  *this = JSON_RPC_Object();
  // Each failed check returns through this: it marks the object invalid and fills `why` only when
  // the caller passed one, while the id read before stays in place.
  auto refuse = [&](const char* text) {
    type_ = TYPE_INVALID;
    if (why) *why = text;
    return false;
  };
  if (value.type() != json_spirit::obj_type) return refuse("a call must be an object");
  const Object& obj = value.get_obj();

  const Value* id = json_spirit::object_get_value(obj, "id");
  // The id is kept before any other check, so a call refused for its "jsonrpc", "method" or
  // "params" can still be answered with the caller's own id.
  if (id && valid_id(*id)) id_ = *id;
  if (id && !valid_id(*id)) return refuse("\"id\" must be a string, a number or null");

  const std::string* version = json_spirit::object_get_str(obj, "jsonrpc");
  if (!version || *version != "2.0") return refuse("\"jsonrpc\" must be \"2.0\"");
  const std::string* method = json_spirit::object_get_str(obj, "method");
  if (!method) return refuse("\"method\" must be a string");
  const Value* params = json_spirit::object_get_value(obj, "params");
  if (params && params->type() != json_spirit::obj_type && params->type() != json_spirit::array_type)
    return refuse("\"params\" must be an object or an array");

  method_ = *method;
  if (params) params_ = *params;
  // An "id" that is present, null included, makes a request; only a missing one makes a
  // notification.
  type_ = id ? TYPE_REQUEST : TYPE_NOTIFICATION;
  return true;
}

JSON_RPC_Object JSON_RPC_Object::error_reply(int code, const Value& id, const std::string& message,
                                             const Value& data) {
  JSON_RPC_Object reply(TYPE_ERROR);
  reply.id_ = id;
  reply.error_code_ = code;
  reply.error_message_ = message;
  reply.error_data_ = data;
  return reply;
}

Value JSON_RPC_Object::to_value() const {
  Object obj;
  obj["jsonrpc"] = "2.0";
  switch (type_) {
    case TYPE_REQUEST:
      // A request writes its id and then falls through to write the method and params that a
      // notification has as well.
      obj["id"] = id_;
      /* fall through */
    case TYPE_NOTIFICATION:
      obj["method"] = method_;
      if (!params_.is_null()) obj["params"] = params_;
      break;
    case TYPE_RESPONSE:
      obj["id"] = id_;
      obj["result"] = result_;
      break;
    case TYPE_ERROR:
    // An invalid object goes out as an error reply too, with the code and message set on it: 0 and
    // empty unless they were set.
    case TYPE_INVALID: {
      Object error;
      error["code"] = error_code_;
      error["message"] = error_message_;
      if (!error_data_.is_null()) error["data"] = error_data_;
      obj["id"] = id_;
      obj["error"] = std::move(error);
      break;
    }
  }
  return obj;
}

JSON_RPC_Response::JSON_RPC_Response(const JSON_RPC_Object& request) : JSON_RPC_Object(TYPE_RESPONSE) {
  id_ = request.id();
}
