// The web service's questions to a filer: its file systems, its backup
// types and its host information, each through its own NDMP connection.
#ifndef NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_HANDLERS_H
#define NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_HANDLERS_H

#include "brt/exported_factory.h"
#include "ndmp/websvcs_agent/json_rpc_ndmp_query_handler.h"

// Answers with the filer's file systems as rows plus total, built by ask_fs_info through
// serve_query.
class JSON_RPC_NDMP_FSInfo_Handler : public JSON_RPC_NDMP_Query_Handler {
 protected:
  int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) override;
};

// The same form, for the backup types the filer reports.
class JSON_RPC_NDMP_Backup_Type_Handler : public JSON_RPC_NDMP_Query_Handler {
 protected:
  int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) override;
};

// Answers with one object of host fields rather than a list of rows.
class JSON_RPC_NDMP_Host_Info_Handler : public JSON_RPC_NDMP_Query_Handler {
 protected:
  int handle_object_i(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) override;
};

extern "C" {
// C linkage keeps these names unmangled, so each handler's pair can be found by its exact name.
// _make_ gives the handler as a JSON_RPC_Handler pointer and takes a place for a deleter, and
// _gobble_ takes the object as void*.
JSON_RPC_Handler* _make_JSON_RPC_NDMP_FSInfo_Handler(brt::Object_Deleter* deleter);
void _gobble_JSON_RPC_NDMP_FSInfo_Handler(void* object);
JSON_RPC_Handler* _make_JSON_RPC_NDMP_Backup_Type_Handler(brt::Object_Deleter* deleter);
void _gobble_JSON_RPC_NDMP_Backup_Type_Handler(void* object);
JSON_RPC_Handler* _make_JSON_RPC_NDMP_Host_Info_Handler(brt::Object_Deleter* deleter);
void _gobble_JSON_RPC_NDMP_Host_Info_Handler(void* object);
}

#endif
