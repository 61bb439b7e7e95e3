// The catalog record of one NDMP backup: one image per volume, chained by
// incarnation and sequence number.
#ifndef PLATFORM_CATALOG_NDMP_BACKUP_SET_H
#define PLATFORM_CATALOG_NDMP_BACKUP_SET_H

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/catalog/backup_set.h"

class NDMP_Backup_Set : public Backup_Set {
 public:
  const char* module() const override { return "ndmp"; }

  // Record keys in brackets.
  std::string uuid;                 // ["uuid"] the activity id
  std::string name;                 // ["name"] the definition's name
  std::string definition_uuid;      // ["definition_uuid"]
  std::string activity_uuid;        // ["activity_uuid"]
  std::string uid;                  // ["uid"] the definition's uid
  std::string host_uuid;            // ["host_uuid"] the filer's host id
  std::string resource_uuid;        // ["resource_uuid"] the job source's id
  std::string minor_resource_id;    // ["minor_resource_id"]
  std::string minor_resource_name;  // ["minor_resource_name"]
  std::string agent;                // ["agent"]
  std::string incarnation;          // ["incarnation"]
  std::string subtype;              // ["subtype"] "full", "incremental", ...
  time_t start_time = 0;            // ["start_time"]
  time_t end_time = 0;              // ["end_time"]
  time_t backup_start_time = 0;     // ["backup_start_time"]
  time_t backup_end_time = 0;       // ["backup_end_time"]
  uint64_t size = 0;                // ["size"] and ["source_size"]: bytes read from the filer
  uint64_t storage_size = 0;        // ["storage_size"]: bytes the images take in the pool
  std::string uri;                  // ["uri"] the images' storage subdirectory
  std::string host_name;            // ["host_name"] the agent's host
  std::string backup_type;          // ["backup_type"]
  int64_t seq = 0;                  // ["seq"]
  int level = 0;                    // ["level"]
  std::string compression;          // ["compression"]
  std::string vols;                 // ["vols"] compact JSON text of [{"vol", "bak"}]

 protected:
  // "vols" is kept as the array its text holds; text that is no array
  // cannot be recorded.
  bool members(json_spirit::Object& record, std::string& error) const override;
};

#endif
