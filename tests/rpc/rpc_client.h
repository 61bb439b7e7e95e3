// Posts JSON-RPC bodies to an endpoint over HTTP, with a time-out.
#pragma once

#include <httplib.h>

#include <string>

#include "platform/json_value/json_value.h"

namespace test {

struct Rpc_Answer {
  bool received = false;  // false: no HTTP answer within the time-out
  int status = 0;
  std::string body;
  json_spirit::Value reply;  // the body read as JSON, null when empty
};

inline Rpc_Answer post_rpc(int port, const std::string& body, int timeout_s = 20) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(timeout_s, 0);
  client.set_read_timeout(timeout_s, 0);
  client.set_write_timeout(timeout_s, 0);
  Rpc_Answer answer;
  auto res = client.Post("/", body, "application/json");
  if (!res) return answer;
  answer.received = true;
  answer.status = res->status;
  answer.body = res->body;
  if (!res->body.empty()) json_spirit::parse_json(res->body, answer.reply);
  return answer;
}

}  // namespace test
