/*
 * Wires a Record_Store into an httplib server. A pre-routing handler and the Expect: 100-continue
 * handler both run refused() on the headers alone, so a request without an accepted key, or with a
 * bad or oversized length, is answered before any body is read. Each path handler then reads its
 * query parameters through param(), calls one store method and maps the outcome to a status and a
 * JSON reply. Connections carry one request each because a refused body is left unread on the
 * wire.
 */
#include "platform/product_server/server_routes.h"

#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/net/guarded_http_server.h"
#include "platform/storage/http_head.h"

namespace product_server {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace {

// The same 1 MiB bound serves as the library's payload limit and as the cap refused() applies to
// the stated Content-Length.
const size_t MAX_BODY = 1024 * 1024;

void reply(httplib::Response& res, int status, const Value& body) {
  std::string text;
  json_spirit::generate_json(body, text);
  res.status = status;
  res.set_content(text, "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& why) {
  Object body;
  body["error"] = why;
  reply(res, status, body);
}

// The query parameter, or a 400 answer and false.
bool param(const httplib::Request& req, httplib::Response& res, const char* name,
           std::string& out) {
  // Only presence is checked, so a parameter given with no value passes on as an empty string.
  if (!req.has_param(name)) {
    reply_error(res, 400, std::string("missing query parameter ") + name);
    return false;
  }
  out = req.get_param_value(name);
  return true;
}

// Whether the request is answered from its headers alone, before any of
// its body is read: a stranger's body is not read at all, and the library
// would read a body of unstated length to its end.
bool refused(const httplib::Request& req, httplib::Response& res, Record_Store& store) {
  // The key is checked before any length rule, so a request without an accepted key gets 401
  // whatever its headers say about the body.
  if (!store.key_accepted(req.get_header_value(http_head_string(HTTP_HEAD_ACCESS_KEY)))) {
    reply_error(res, 401, "access key missing or not accepted");
    return true;
  }
  const bool has_length = req.has_header("Content-Length");
  // Any Transfer-Encoding is refused, because its length is not known from the headers. Only GET
  // and HEAD may go without a Content-Length.
  if (req.has_header("Transfer-Encoding") || (!has_length && req.method != "GET" && req.method != "HEAD")) {
    reply_error(res, 411, "a body needs a Content-Length");
    return true;
  }
  if (!has_length) return false;
  const std::string length = req.get_header_value("Content-Length");
  // Digits only, and at most 19 of them, so stoull neither throws nor overflows: nineteen nines
  // still fit in 64 bits.
  if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos) {
    reply_error(res, 400, "Content-Length is not a number");
    return true;
  }
  // For example, a Content-Length of 1048577 is one byte over the bound and gets 413.
  if (std::stoull(length) > MAX_BODY) {
    reply_error(res, 413, "body larger than " + std::to_string(MAX_BODY) + " bytes");
    return true;
  }
  return false;
}

// Gives the list routes their shared {"total", "rows"} shape; total is the row count.
Object rows_of(Array rows) {
  Object body;
  body["total"] = static_cast<int64_t>(rows.size());
  body["rows"] = std::move(rows);
  return body;
}

}  // namespace

void add_routes(httplib::Server& server, Record_Store& store) {
  // This caps whatever the library reads itself, on top of the header check.
  server.set_payload_max_length(MAX_BODY);
  // A refused request's body is never read, so the connection cannot be
  // used for another request: one request a connection.
  server.set_keep_alive_max_count(1);
  server.set_pre_routing_handler([&store](const httplib::Request& req, httplib::Response& res) {
    // Returning Handled stops routing, so no path handler runs for a refused request.
    if (refused(req, res, store)) return httplib::Server::HandlerResponse::Handled;
    // A keyed request is answered whatever strangers do meanwhile: its
    // connection is no longer theirs to take.
    Guarded_HTTP_Server::keep_connection();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for the go-ahead is told before it sends the body.
  server.set_expect_100_continue_handler([&store](const httplib::Request& req, httplib::Response& res) {
    // Returning the refusal's status instead of 100 tells the client not to send its body.
    // refused() has already filled `res` with the error.
    return refused(req, res, store) ? res.status : 100;
  });

  server.Get("/k2/r/storage/pools/info",
             [&store](const httplib::Request& req, httplib::Response& res) {
               std::string pool_uuid;
               if (!param(req, res, "pool_uuid", pool_uuid)) return;
               // device_uuid is optional. When it is absent it is passed on empty, which find_pool
               // treats as asking without a device.
               const std::string device_uuid = req.get_param_value("device_uuid");
               Object record;
               if (!store.find_pool(pool_uuid, device_uuid, record))
                 return reply_error(res, 404, "no such pool");
               reply(res, 200, record);
             });

  server.Get("/k2/r/ndmp/host", [&store](const httplib::Request& req, httplib::Response& res) {
    std::string uuid;
    if (!param(req, res, "uuid", uuid)) return;
    reply(res, 200, rows_of(store.find_hosts(uuid)));
  });

  server.Get("/k2/r/resources/minor",
             [&store](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!param(req, res, "minor_resource_id", id)) return;
               reply(res, 200, rows_of(store.find_resources(id)));
             });

  server.Post("/k2/r/v2/sets/commit",
              [&store](const httplib::Request& req, httplib::Response& res) {
                std::string module;
                if (!param(req, res, "module", module)) return;
                Value set;
                // Anything that is not a JSON object, such as an array or a bare number, gets 400
                // before the store sees it.
                if (!json_spirit::parse_json(req.body, set) || set.type() != json_spirit::obj_type)
                  return reply_error(res, 400, "the body is not one JSON object");
                std::string why;
                switch (store.commit_set(module, set.get_obj(), why)) {
                  case Record_Store::COMMIT_DONE: {
                    Object body;
                    // Only on COMMIT_DONE is the set's own "uuid" member echoed back.
                    body["uuid"] = set.get_obj().at("uuid");
                    return reply(res, 200, body);
                  }
                  case Record_Store::COMMIT_INVALID:
                    return reply_error(res, 400, why);
                  case Record_Store::COMMIT_CONFLICT:
                    return reply_error(res, 409, why);
                  case Record_Store::COMMIT_FAILED:
                    return reply_error(res, 500, why);
                }
              });

  server.Get("/k2/r/v2/sets/views/last_instance",
             [&store](const httplib::Request& req, httplib::Response& res) {
               std::string module, id;
               if (!param(req, res, "module", module) || !param(req, res, "minor_resource_id", id))
                 return;
               Object set;
               // False here means the catalog could not be read. A resource without sets still
               // answers 200 with the empty object.
               if (!store.last_instance(module, id, set))
                 return reply_error(res, 500, "catalog unreadable");
               reply(res, 200, set);
             });

  server.Get("/k2/r/v2/sets/views/incarnations",
             [&store](const httplib::Request& req, httplib::Response& res) {
               std::string module, pool_uuid, id, seq_text;
               if (!param(req, res, "module", module) || !param(req, res, "pool_uuid", pool_uuid) ||
                   !param(req, res, "minor_resource_id", id) || !param(req, res, "seq", seq_text))
                 return;
               Value seq;
               int64_t number = 0;
               // seq is read as a JSON value and must convert to an integer, so text such as "abc"
               // gets 400 instead of reaching the store.
               if (!json_spirit::parse_json(seq_text, seq) || !seq.to_integer(number))
                 return reply_error(res, 400, "seq is not an integer");
               Array chain;
               // The optional uuid picks one set when several recorded rows share this resource
               // and seq.
               if (!store.incarnations(module, pool_uuid, id, number, req.get_param_value("uuid"), chain))
                 return reply_error(res, 404, "no such backup set");
               reply(res, 200, chain);
             });

  server.Get("/k2/r/v2/sets/restore/sets",
             [&store](const httplib::Request& req, httplib::Response& res) {
               std::string uuid, module, resource_uuid;
               if (!param(req, res, "uuid", uuid) || !param(req, res, "module", module) ||
                   !param(req, res, "resource_uuid", resource_uuid))
                 return;
               reply(res, 200, rows_of(store.restore_sets(uuid, module, resource_uuid)));
             });

  server.Get("/k2/r/v2/sets/online", [&store](const httplib::Request& req, httplib::Response& res) {
    std::string pool_uuid, uuid;
    if (!param(req, res, "pool_uuid", pool_uuid) || !param(req, res, "uuid", uuid)) return;
    Object body;
    body["online"] = store.set_online(pool_uuid, uuid);
    reply(res, 200, body);
  });
}

}  // namespace product_server
