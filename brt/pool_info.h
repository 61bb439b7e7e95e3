/*
 * What the product knows of a storage pool, as the pool lookup fills it.
 */
#ifndef BRT_POOL_INFO_H
#define BRT_POOL_INFO_H

#include <map>
#include <string>

enum Encryption_Algorithm { ENCRYPT_NONE = 0 };

typedef std::map<std::string, std::string> Ext_Attrs_T;
typedef std::map<std::string, std::string> Node_Addrs_T;

struct Pool_Info {
  std::string uuid;
  std::string name;
  std::string host_uuid;
  std::string url;  // the pool's storage URI
  bool device_exists = true;
  bool multidevice = false;
  bool server_side_encryption = false;
  Encryption_Algorithm cipher = ENCRYPT_NONE;
  std::string key;
  std::string iv;
  std::string preferred_source_address;
  std::string tenant_access_key;
  Ext_Attrs_T ext_attrs;
  Node_Addrs_T node_addrs;
  std::string dedup_backend_type;
  Ext_Attrs_T default_s3;
  bool s3_enabled = false;
};

#endif
