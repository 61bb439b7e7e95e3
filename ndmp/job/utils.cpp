/*
 * Fills the ndmagent records for the filer and the tape server and readies a LAN-free pool.
 * set_data_agent GETs the host record by uuid from the server, refuses any answer but exactly one
 * row and hands that row to read_host_record, which checks each member in turn and stops at the
 * first empty or invalid one. A missing or mistyped member throws out of read_host_record and is
 * caught and logged in set_data_agent. set_tape_agent needs no lookup, and prepare_lanfree_device
 * resolves the pool before it touches the pool's storage.
 */
#include "ndmp/job/utils.h"

#include <ace/Log_Msg.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <exception>
#include <iterator>

#include "brt/copy_cut.h"
#include "brt/http_query_string_builder.h"
#include "brt/inline_util.h"
#include "brt/pool_info.h"
#include "brt/uri_util.h"
#include "client_io/access_key.h"
#include "common/host_headers.h"
#include "common/stored_password_key.h"
#include "json_spirit/json_extractor.h"
#include "ndmp/agent/ndmos_linux.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/string_cipher.h"
#include "platform/storage/pool_options.h"
#include "platform/websvc/json_restful_client.h"
#include "platform/websvc/pool_lookup.h"

namespace ndmp {

namespace {

// The server's resource of NDMP host records, queried by a uuid parameter.
const char NDMP_HOST_PATH[] = "/k2/r/ndmp/host";

// The record's members into `agent`; false, with the line logged, on an
// empty member that must not be. Throws on a missing or mistyped member.
bool read_host_record(const json_spirit::Object& row, ndmagent& agent) {
  using json_spirit::extract_or_throw;
  // Reused for each text member; each extract overwrites it.
  std::string text;

  extract_or_throw(row)("protocol_version", agent.protocol_version)("address", text);
  if (text.empty()) {
    ACE_ERROR((LM_EMERGENCY, "Unexpected error in %N:%l, address is empty:\n%?\n"));
    return false;
  }
  copy_cut(agent.host, text.c_str());

  // A port the connection cannot use is refused, not cut into another one.
  int64_t port = 0;
  extract_or_throw(row)("port", port);
  if (port < 1 || port > 65535) {
    ACE_ERROR((LM_ERROR, "Invalid port %q in the NDMP host record\n", static_cast<long long>(port)));
    return false;
  }
  // Range checked above, so the narrowing cast keeps the value; 70000, for one, is refused rather
  // than stored.
  agent.port = static_cast<int>(port);

  extract_or_throw(row)("auth_type", text);
  if (text.empty()) {
    ACE_ERROR((LM_EMERGENCY, "Unexpected error in %N:%l, auth_type is empty:\n%?\n"));
    return false;
  }
  // Records hold the type as a word ("text", "MD5", "none") in any case.
  agent.auth_type = to_lower(text[0]);
  // Only the first letter is kept, so "none" gives 'n', which needs no account or password.
  if (agent.auth_type == 'n') return true;

  extract_or_throw(row)("username", text);
  if (text.empty()) {
    ACE_ERROR((LM_EMERGENCY, "Unexpected error in %N:%l, user is empty:\n%?\n"));
    return false;
  }
  copy_cut(agent.account, text.c_str());

  extract_or_throw(row)("password", text);
  if (text.empty()) {
    ACE_ERROR((LM_EMERGENCY, "Unexpected error in %N:%l, password is empty:\n%?\n"));
    return false;
  }
  // An empty result of the decryption counts as a failure and is not logged again here.
  std::string clear = decrypt_string(text, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
  if (clear.empty()) return false;
  copy_cut(agent.password, clear.c_str());
  // Wipes the clear password from the string's buffer before the string is freed; agent.password
  // keeps its own copy.
  OPENSSL_cleanse(&clear[0], clear.size());
  return true;
}

}  // namespace

bool set_data_agent(const std::string& host_id, ndmagent& agent) {
  // The host id goes in as the uuid query parameter; the builder is told whether the query already
  // holds text.
  HTTP_Request request(HTTP_METHOD_GET, NDMP_HOST_PATH, false);
  std::string& query = request.query_string_buffer();
  HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> add(std::back_inserter(query),
                                                                          !query.empty());
  add("uuid", host_id.c_str());
  common::set_headers_by_host(request.headers());

  Upstream_JSON_RESTful_Client client(0);
  json_spirit::Value body;
  if (!client.get(request, body)) {
    ACE_ERROR((LM_ERROR, "Failed to GET: %C\n", NDMP_HOST_PATH));
    return false;
  }
  if (body.type() != json_spirit::obj_type) {
    ACE_ERROR((LM_ERROR, "Failed to GET %C, body=%C\n", NDMP_HOST_PATH, json_spirit::JSON_Dump(body).c_str()));
    return false;
  }
  const json_spirit::Array* rows = json_spirit::object_get_array(body.get_obj(), "rows");
  // No row, or more than one, means the id matched no single host; both are refused rather than
  // taking the first.
  if (!rows || rows->size() != 1) {
    ACE_ERROR((LM_ERROR, "Invalid response from %C, body=%C\n", NDMP_HOST_PATH,
               json_spirit::JSON_Dump(body).c_str()));
    return false;
  }

  // Set before the record is read, so after a failure below the agent is left partly filled.
  agent.conn_type = NDMCONN_TYPE_REMOTE;
  try {
    // A row that is not an object makes get_obj throw as well, and is caught below like a missing
    // member.
    return read_host_record(rows->front().get_obj(), agent);
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, "Exception catch on set_data_agent, error=%C, body=%C\n", e.what(),
               json_spirit::JSON_Dump(body).c_str()));
    return false;
  }
}

// Fixed port and credentials: only the host and the version vary, and the version is narrowed to a
// char.
bool set_tape_agent(int protocol_version, const std::string& tapesrvd_address, ndmagent& agent) {
  agent.conn_type = NDMCONN_TYPE_REMOTE;
  agent.protocol_version = static_cast<char>(protocol_version);
  copy_cut(agent.host, tapesrvd_address.c_str());
  agent.port = TAPESRVD_PORT;
  agent.auth_type = 't';
  copy_cut(agent.account, NDMOS_ACCOUNT_WORD);
  copy_cut(agent.password, NDMOS_ACCOUNT_WORD);
  return true;
}

bool prepare_lanfree_device(const std::string& pool_uuid, const std::string& device_uuid,
                            const std::string& subdir, int max_seconds_retry, bool read_only,
                            std::map<std::string, std::string>& mounted_devices) {
  Pool_Info pool;
  // A zero or negative limit becomes 0.
  const unsigned retry = max_seconds_retry > 0 ? static_cast<unsigned>(max_seconds_retry) : 0;
  if (!get_pool_info(pool_uuid, device_uuid, pool, read_only, retry, nullptr, true, nullptr, nullptr, false)) {
    ACE_ERROR((LM_ERROR, "Failed to get pool info, pool_uuid=%C, device_uuid=%C\n", pool_uuid.c_str(),
               device_uuid.c_str()));
    return false;
  }
  // Cleared only once the pool is found: on a failed lookup the caller's map is left as it was.
  mounted_devices.clear();
  // A pool not reached LAN-free needs nothing mounted: true with an empty map.
  if (!is_lanfree_uri(pool.url)) return true;

  Client_IO_Base::Options options;
  set_options_by_host(options);
  std::string why;
  // Opened for writing unless read_only; why carries the reason into the log.
  if (!prepare_lanfree(pool.url, subdir, options, !read_only, &why)) {
    ACE_ERROR((LM_ERROR, "Failed to prepare LAN-free storage %C: %C\n", pool.url.c_str(), why.c_str()));
    return false;
  }
  // The entries prepare_lanfree left in the options become the caller's map.
  mounted_devices = options.extra_options;
  return true;
}

}  // namespace ndmp
