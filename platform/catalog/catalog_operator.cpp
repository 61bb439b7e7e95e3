#include "platform/catalog/catalog_operator.h"

#include <ace/Log_Msg.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "brt/http_query_string_builder.h"
#include "common/host_headers.h"
#include "platform/json_value/json_object_get.h"
#include "platform/websvc/json_restful_client.h"
#include "platform/websvc/websocket_options.h"

namespace {

const char* const VIEWS_PATH = "/k2/r/v2/sets/views/";
const char* const COMMIT_PATH = "/k2/r/v2/sets/commit";
const char* const ONLINE_PATH = "/k2/r/v2/sets/online";
const long ATTEMPT_SECONDS = 120;
const int ONLINE_ATTEMPTS = 5;

typedef HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> Query_Builder;

// A client towards the product server whose attempts end after `seconds`
// (none when negative) or after `attempts`, besides busy answers. With
// `server_errors`, a 5xx answer (the server may have failed before doing
// anything) is tried again within `seconds`: only for calls that may be
// repeated, reads and commits (a set sent twice is recorded once).
class Catalog_Client : public JSON_RESTful_Client {
 public:
  Catalog_Client(int attempts, int seconds, bool server_errors = false)
      : JSON_RESTful_Client(WebSocket_Options::instance()->host(), WebSocket_Options::instance()->port(),
                            WebSocket_Options::instance()->ssl(), true, ATTEMPT_SECONDS, ATTEMPT_SECONDS,
                            ATTEMPT_SECONDS, std::max(0, attempts - 1)) {
    if (seconds >= 0) deadline(std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, seconds)));
    retry_server_errors(server_errors && seconds >= 0);
  }
};

// A view's name becomes part of the path: letters, digits and '_' only.
bool is_view_name(const std::string& view) {
  return !view.empty() && std::all_of(view.begin(), view.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool query_text(const json_spirit::Value& value, std::string& text) {
  using namespace json_spirit;
  switch (value.type()) {
    case str_type:
      text = value.get_str();
      return true;
    case int_type:
      text = value.is_uint64() ? std::to_string(value.get_uint64()) : std::to_string(value.get_int64());
      return true;
    case bool_type:
      text = value.get_bool() ? "true" : "false";
      return true;
    default:
      return false;
  }
}

}  // namespace

Catalog_Operator::Catalog_Operator(int, int max_seconds_retry) : max_seconds_retry_(max_seconds_retry) {}

bool Catalog_Operator::get_view(const std::string& module, const std::string& view,
                                const json_spirit::Value& params, json_spirit::Value& out) {
  using namespace json_spirit;
  error_.clear();
  if (!is_view_name(view)) return error_ = "not a view name", false;
  if (params.type() != obj_type && params.type() != null_type)
    return error_ = "the view's parameters are not an object", false;
  HTTP_Request request(HTTP_METHOD_GET, VIEWS_PATH + view, false);
  std::string& query = request.query_string_buffer();
  Query_Builder add(std::back_inserter(query), !query.empty());
  add("module", module.c_str());
  if (params.type() == obj_type) {
    for (const auto& member : params.get_obj()) {
      std::string text;
      if (!query_text(member.second, text))
        return error_ = "the view's parameter " + member.first + " is no text or number", false;
      add(member.first.c_str(), text.c_str());
    }
  }
  Catalog_Client client(INT32_MAX, max_seconds_retry_);
  common::set_headers_by_host(request.headers());
  Value answer;
  if (!client.get(request, answer)) {
    error_ = client.error();
    ACE_DEBUG((LM_DEBUG, "Catalog view %s failed: %s\n", view.c_str(), error_.c_str()));
    return false;
  }
  out.swap(answer);
  return true;
}

bool Catalog_Operator::commit(const Backup_Set& set, bool) {
  using namespace json_spirit;
  error_.clear();
  Object record;
  if (!set.to_object(record, error_)) return false;
  HTTP_Request request(HTTP_METHOD_POST, COMMIT_PATH, true);
  std::string& query = request.query_string_buffer();
  Query_Builder add(std::back_inserter(query), !query.empty());
  add("module", set.module());
  // Sending the same set again is answered like the first time, so an
  // attempt whose answer was lost, or that the server failed (5xx), may be
  // repeated within the time allowed for retries.
  Catalog_Client client(INT32_MAX, std::max(0, max_seconds_retry_), true);
  common::set_headers_by_host(request.headers());
  Value answer;
  if (client.post(request, Value(std::move(record)), answer)) return true;
  error_ = client.error();
  return false;
}

int is_catalog_online(const std::string& pool_uuid, const std::string& catalog_uuid) {
  using namespace json_spirit;
  HTTP_Request request(HTTP_METHOD_GET, ONLINE_PATH, false);
  std::string& query = request.query_string_buffer();
  Query_Builder add(std::back_inserter(query), !query.empty());
  add("pool_uuid", pool_uuid.c_str())("uuid", catalog_uuid.c_str());
  Catalog_Client client(ONLINE_ATTEMPTS, -1);
  common::set_headers_by_host(request.headers());
  Value answer;
  bool online = false;
  if (!client.get(request, answer) || answer.type() != obj_type ||
      !object_get(answer.get_obj(), "online", online))
    return -1;
  return online ? 1 : 0;
}

bool read_first_catalog(const std::string& url, json_spirit::Value& out, int attempts, int max_seconds) {
  using namespace json_spirit;
  if (url.empty() || url[0] != '/') return false;
  const size_t mark = url.find('?');
  HTTP_Request request(HTTP_METHOD_GET, url.substr(0, mark), false);
  if (mark != std::string::npos) request.query_string_buffer() = url.substr(mark + 1);
  // The client first: making it reads the agent's settings, the access
  // key among them, when nothing has yet.
  Catalog_Client client(std::max(1, attempts), max_seconds, true);
  common::set_headers_by_host(request.headers());
  Value answer;
  if (!client.get(request, answer) || answer.type() != obj_type) return false;
  const Array* rows = object_get_array(answer.get_obj(), "rows");
  if (!rows || rows->empty() || rows->front().type() != obj_type) return false;
  out = rows->front();
  return true;
}
