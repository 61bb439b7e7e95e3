/*
 * Fetches a storage pool's record from the product server with a GET to POOL_INFO_PATH and turns
 * the JSON answer into a Pool_Info. get_pool_info puts the pool, device and read-only flag into
 * the query and sets the host headers. It sends the request through JSON_RESTful_Client with a
 * deadline of max_seconds_retry seconds from now, then hands the answer to pool_info_from_json.
 * The shorter overload takes host, port and TLS from the process-wide WebSocket_Options. Each
 * failure is logged at debug level and reported as false.
 */
#include "platform/websvc/pool_lookup.h"

#include <ace/Log_Msg.h>

#include <chrono>
#include <climits>
#include <iterator>

#include "brt/http_query_string_builder.h"
#include "common/host_headers.h"
#include "platform/json_value/json_object_get.h"
#include "platform/websvc/json_restful_client.h"
#include "platform/websvc/websocket_options.h"

const char* const POOL_INFO_PATH = "/k2/r/storage/pools/info";

namespace {

const long ATTEMPT_SECONDS = 120;

// Clears `out` first, so a record without `key` leaves it empty rather than holding an earlier
// pool's entries; each member's value is read as text.
void read_string_map(const json_spirit::Object& record, const char* key, Ext_Attrs_T& out) {
  out.clear();
  const json_spirit::Object* map = json_spirit::object_get_obj(record, key);
  if (!map) return;
  for (const auto& member : *map) out[member.first] = member.second.get_str();
}

}  // namespace

// Fills a local Pool_Info and copies it into `info` only at the last step, so every early false or
// caught Value_Error leaves `info` as it was. uuid and url must be present and non-empty; the
// other members are optional and keep Pool_Info's defaults when absent.
bool pool_info_from_json(const json_spirit::Value& record, Pool_Info& info) {
  using namespace json_spirit;
  try {
    const Object& obj = record.get_obj();
    Pool_Info got;
    got.uuid = object_get_str_or_throw(obj, "uuid");
    got.url = object_get_str_or_throw(obj, "url");
    if (got.uuid.empty() || got.url.empty()) return false;
    object_get(obj, "name", got.name);
    object_get(obj, "host_uuid", got.host_uuid);
    object_get(obj, "device_exists", got.device_exists);
    object_get(obj, "multidevice", got.multidevice);
    object_get(obj, "server_side_encryption", got.server_side_encryption);
    int cipher = ENCRYPT_NONE;
    // A record naming any cipher other than ENCRYPT_NONE is turned down; without a cipher member
    // the local stays ENCRYPT_NONE and the record is accepted.
    if (object_get(obj, "cipher", cipher) && cipher != ENCRYPT_NONE) return false;
    object_get(obj, "key", got.key);
    object_get(obj, "iv", got.iv);
    object_get(obj, "preferred_source_address", got.preferred_source_address);
    object_get(obj, "tenant_access_key", got.tenant_access_key);
    read_string_map(obj, "ext_attrs", got.ext_attrs);
    read_string_map(obj, "node_addrs", got.node_addrs);
    object_get(obj, "dedup_backend_type", got.dedup_backend_type);
    read_string_map(obj, "default_s3", got.default_s3);
    object_get(obj, "s3_enabled", got.s3_enabled);
    info = got;
    return true;
  } catch (const Value_Error&) {
    return false;
  }
}

bool get_pool_info(const char* host, uint16_t port, bool ssl, const std::string& pool_uuid,
                   const std::string& device_uuid, Pool_Info& info, bool read_only,
                   unsigned max_seconds_retry, const void*, bool, bool, const void*, const void*,
                   bool) {
  // A null or empty host or an empty pool uuid fails before any request is made.
  if (!host || !*host || pool_uuid.empty()) return false;
  // Attempts go on until the retry seconds are spent.
  JSON_RESTful_Client client(host, port, ssl, true, ATTEMPT_SECONDS, ATTEMPT_SECONDS,
                             ATTEMPT_SECONDS, INT_MAX);
  client.deadline(std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds_retry));

  HTTP_Request request(HTTP_METHOD_GET, POOL_INFO_PATH, false);
  std::string& query = request.query_string_buffer();
  // The builder appends through a back_inserter into the request's own query buffer, so the pool,
  // device and read-only parameters go out with the request.
  HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> add(std::back_inserter(query),
                                                                          !query.empty());
  add("pool_uuid", pool_uuid.c_str())("device_uuid", device_uuid.c_str())("read_only",
                                                                          read_only ? "1" : "0");
  common::set_headers_by_host(request.headers());

  json_spirit::Value answer;
  if (!client.get(request, answer)) {
    ACE_DEBUG(
        (LM_DEBUG, "Pool lookup of %s failed: %s\n", pool_uuid.c_str(), client.error().c_str()));
    return false;
  }
  if (!pool_info_from_json(answer, info)) {
    ACE_DEBUG((LM_DEBUG, "Pool lookup of %s: the answer is no pool record\n", pool_uuid.c_str()));
    return false;
  }
  return true;
}

bool get_pool_info(const std::string& pool_uuid, const std::string& device_uuid, Pool_Info& info,
                   bool read_only, unsigned max_seconds_retry, const void*, bool, const void*,
                   const void*, bool) {
  const WebSocket_Options* options = WebSocket_Options::instance();
  // host() returns a copy; holding it in a local keeps the pointer from c_str() valid for the
  // whole call.
  const std::string host = options->host();
  return get_pool_info(host.c_str(), options->port(), options->ssl(), pool_uuid, device_uuid, info,
                       read_only, max_seconds_retry);
}
