/*
 * Answers three NDMP queries for the web service. Each handler passes serve_query a function that
 * asks the Control_Agent for one kind of record and fills the result object. That function returns
 * nullptr on success, or a fixed message naming the step that failed. The list queries give their
 * rows and the row count as total.
 */
#include "ndmp/websvcs_agent/json_rpc_ndmp_handlers.h"

#include <vector>

#include "ndmp/websvcs_agent/json_rpc_ndmp_rows.h"
#include "platform/yajl/utf8_check.h"

using json_spirit::Array;
using json_spirit::Object;

namespace {

const char* ask_fs_info(ndmp::Control_Agent& agent, Object& result) {
  std::vector<ndmp::File_System_Info> records;
  // A nonzero answer from the agent is failure, and result then stays as it was.
  if (agent.config_get_fs_info(records) != 0) return "Failed to config_get_fs_info";
  Array rows;
  if (!convert_fsinfo(records, rows)) return "Failed to convert_fsinfo";
  // This is read before the move below, because a moved-from Array need not keep its size.
  result["total"] = rows.size();
  result["rows"] = std::move(rows);
  return nullptr;
}

const char* ask_butype_info(ndmp::Control_Agent& agent, Object& result) {
  std::vector<ndmp::Backup_Type_Info> records;
  if (agent.config_get_butype_info(records) != 0) return "Failed to config_get_butype_info";
  Array rows;
  // A conversion failure after a successful query also leaves result untouched.
  if (!convert_butype_info(records, rows)) return "Failed to convert_butype_info";
  result["total"] = rows.size();
  result["rows"] = std::move(rows);
  return nullptr;
}

// protocol_version comes from the agent itself, not from the filled Host_Info, and each text field
// goes through utf8_replace_invalid.
const char* ask_host_info(ndmp::Control_Agent& agent, Object& result) {
  ndmp::Host_Info info;
  if (agent.config_get_host_info(info) != 0) return "Failed to config_get_host_info";
  result["protocol_version"] = agent.protocol_version();
  result["hostname"] = utf8_replace_invalid(info.hostname);
  result["os_type"] = utf8_replace_invalid(info.os_type);
  result["os_vers"] = utf8_replace_invalid(info.os_vers);
  result["hostid"] = utf8_replace_invalid(info.hostid);
  result["vendor"] = utf8_replace_invalid(info.vendor);
  result["product"] = utf8_replace_invalid(info.product);
  result["revision"] = utf8_replace_invalid(info.revision);
  return nullptr;
}

}  // namespace

// The three handlers differ only in the ask function they give serve_query.
int JSON_RPC_NDMP_FSInfo_Handler::handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) {
  return serve_query(channel, obj, &ask_fs_info);
}

int JSON_RPC_NDMP_Backup_Type_Handler::handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) {
  return serve_query(channel, obj, &ask_butype_info);
}

int JSON_RPC_NDMP_Host_Info_Handler::handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) {
  return serve_query(channel, obj, &ask_host_info);
}

// The deleters end the workers while the handler is still whole.
BRT_EXPORTED_FACTORY_FINI(JSON_RPC_NDMP_FSInfo_Handler, JSON_RPC_Handler, JSON_RPC_NDMP_FSInfo_Handler)
BRT_EXPORTED_FACTORY_FINI(JSON_RPC_NDMP_Backup_Type_Handler, JSON_RPC_Handler, JSON_RPC_NDMP_Backup_Type_Handler)
BRT_EXPORTED_FACTORY_FINI(JSON_RPC_NDMP_Host_Info_Handler, JSON_RPC_Handler, JSON_RPC_NDMP_Host_Info_Handler)
