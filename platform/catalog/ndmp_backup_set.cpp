/*
 * Turns an NDMP backup set into its catalog record: one key per field, with the times as 64-bit
 * integers and "vols" parsed from its text into a JSON array.
 */
#include "platform/catalog/ndmp_backup_set.h"

#include "platform/json_value/json_reader.h"

bool NDMP_Backup_Set::members(json_spirit::Object& record, std::string& error) const {
  using namespace json_spirit;
  Value volumes;
  // The text is parsed before any key is written, so a failure leaves `record` as it was. Either
  // failure, bad text or a value that is not an array, leaves this message in `error`.
  if (!parse_json(vols, volumes, &error) || volumes.type() != array_type)
    return error = "vols is not a JSON array", false;
  record["uuid"] = uuid;
  record["name"] = name;
  record["definition_uuid"] = definition_uuid;
  record["activity_uuid"] = activity_uuid;
  record["uid"] = uid;
  record["host_uuid"] = host_uuid;
  record["resource_uuid"] = resource_uuid;
  record["minor_resource_id"] = minor_resource_id;
  record["minor_resource_name"] = minor_resource_name;
  record["agent"] = agent;
  record["incarnation"] = incarnation;
  record["subtype"] = subtype;
  record["start_time"] = static_cast<int64_t>(start_time);
  record["end_time"] = static_cast<int64_t>(end_time);
  record["backup_start_time"] = static_cast<int64_t>(backup_start_time);
  record["backup_end_time"] = static_cast<int64_t>(backup_end_time);
  record["size"] = size;
  // The source size is recorded from `size` as well.
  record["source_size"] = size;
  record["storage_size"] = storage_size;
  record["uri"] = uri;
  record["host_name"] = host_name;
  record["backup_type"] = backup_type;
  record["seq"] = seq;
  record["level"] = level;
  record["compression"] = compression;
  record["vols"] = std::move(volumes);
  return true;
}
