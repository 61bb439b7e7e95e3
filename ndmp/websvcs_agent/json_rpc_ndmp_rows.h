// A filer's file systems and backup types as JSON rows.
#ifndef NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_ROWS_H
#define NDMP_WEBSVCS_AGENT_JSON_RPC_NDMP_ROWS_H

#include <vector>

#include "ndmp/core/control_agent.h"
#include "platform/json_value/json_spirit_value.h"

// Both clear `rows` and append one object per record, in order.
bool convert_fsinfo(const std::vector<ndmp::File_System_Info>& records, json_spirit::Array& rows);
bool convert_butype_info(const std::vector<ndmp::Backup_Type_Info>& records, json_spirit::Array& rows);

#endif
