// The stand-in's records in one SQLite database: accepted access keys,
// storage pools, NAS hosts, NAS volume resources and the catalog of backup
// sets. Safe from any thread; each call is one transaction.
#ifndef PLATFORM_PRODUCT_SERVER_RECORD_STORE_H
#define PLATFORM_PRODUCT_SERVER_RECORD_STORE_H

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/json_value/json_spirit_value.h"

namespace product_server {

class Record_Store {
 public:
  Record_Store() = default;
  ~Record_Store();
  Record_Store(const Record_Store&) = delete;
  Record_Store& operator=(const Record_Store&) = delete;

  // Opens or creates the database and its tables; false with `error` set.
  bool open(const std::string& path, std::string& error);
  // What the last open() found amiss but served all the same; empty when
  // nothing was.
  const std::string& open_warning() const { return open_warning_; }

  // Creates or updates what the seed object names; applying the same seed
  // again creates nothing more. False, with nothing applied, when the seed
  // is malformed. Every member is optional:
  //   {"access_keys": ["key", ...],
  //    "pools": [{"uuid", "device_uuid", "url", "access_key", and any of the
  //               Pool_Info members: "name", "host_uuid", "device_exists",
  //               "multidevice", "server_side_encryption",
  //               "preferred_source_address", "dedup_backend_type",
  //               "s3_enabled", "ext_attrs", "node_addrs", "default_s3"}],
  //    "hosts": [{"uuid", "protocol_version", "address", "port",
  //               "auth_type", "username", "password" (clear; kept
  //               enciphered with common::STORED_PASSWORD_KEY)}],
  //    "resources": [{"minor_resource_id", "name", "backup_type",
  //                   "entries": ["/vol/path", ...]}]}
  // A pool's "access_key" is served as its "tenant_access_key".
  bool apply_seed(const json_spirit::Value& seed, std::string& error);
  // True when no pool is recorded yet.
  bool empty();

  bool key_accepted(const std::string& key);

  // The pool record for `device_uuid` (a pool recorded without a device,
  // or asked for without one, matches any). False when there is none.
  bool find_pool(const std::string& pool_uuid, const std::string& device_uuid,
                 json_spirit::Object& record);
  // Rows of host and resource records; empty when there is none.
  json_spirit::Array find_hosts(const std::string& uuid);
  json_spirit::Array find_resources(const std::string& minor_resource_id);

  enum Commit_Result { COMMIT_DONE, COMMIT_INVALID, COMMIT_CONFLICT, COMMIT_FAILED };
  // Records a backup set of `module`. The same set committed again is
  // accepted once more; another set under a recorded uuid, under the
  // (pool, resource, seq) of a recorded set, or under the (resource,
  // incarnation, seq) of a recorded set in any pool, is a conflict.
  Commit_Result commit_set(const std::string& module, const json_spirit::Object& set,
                           std::string& error);
  // The set of the highest sequence number of the resource; empty when none.
  bool last_instance(const std::string& module, const std::string& minor_resource_id,
                     json_spirit::Object& set);
  // The chain the set (resource, seq) rests on: the sets of its incarnation
  // up to it, oldest first. With a `uuid`, the set is that one (rows
  // recorded before numbers were unique may share one). False when that
  // set is unknown.
  bool incarnations(const std::string& module, const std::string& pool_uuid,
                    const std::string& minor_resource_id, int64_t seq, const std::string& uuid,
                    json_spirit::Array& chain);
  // The sets with that uuid of the module and job source.
  json_spirit::Array restore_sets(const std::string& uuid, const std::string& module,
                                  const std::string& resource_uuid);
  bool set_online(const std::string& pool_uuid, const std::string& uuid);

 private:
  bool exec(const char* sql);
  bool apply_seed_locked(const json_spirit::Object& seed, std::string& error);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string open_warning_;
};

}  // namespace product_server

#endif
