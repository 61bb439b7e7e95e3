// The four job records written back as JSON. What a parser requires is
// always written, so that every written record parses back.
#include "ndmp/job/backup_options.h"
#include "ndmp/job/backup_source.h"
#include "ndmp/job/restore_options.h"
#include "ndmp/job/restore_source.h"
#include "platform/yajl/yajl_gen.h"

namespace ndmp {

namespace {

void put(YAJL_Gen& w, const char* key, const std::string& value) {
  w.string(key);
  w.string(value);
}

void put_if(YAJL_Gen& w, const char* key, const std::string& value) {
  if (!value.empty()) put(w, key, value);
}

template <typename Map>
void put_env(YAJL_Gen& w, const Map& env) {
  if (env.empty()) return;
  w.string("env");
  w.map_open();
  for (const auto& kv : env) put(w, kv.first.c_str(), kv.second);
  w.map_close();
}

}  // namespace

void Backup_Source::generate(yajl_gen_t* g) const {
  YAJL_Gen w(g);
  w.map_open();
  put(w, "id", id());
  put_if(w, "name", name());
  put(w, "minor_resource_id", minor_resource_id_);
  put_if(w, "minor_resource_name", minor_resource_name_);
  w.map_close();
}

void Restore_Source::generate(yajl_gen_t* g) const {
  YAJL_Gen w(g);
  w.map_open();
  put(w, "id", id());
  put_if(w, "name", name());
  put(w, "catalog_uuid", catalog_uuid_);
  w.string("entries");
  w.array_open();
  for (const std::string& e : entries_) w.string(e);
  w.array_close();
  w.map_close();
}

void Backup_Options::generate(yajl_gen_t* g) {
  YAJL_Gen w(g);
  w.map_open();
  put(w, "tapesrvd_address", tapesrvd_address_);
  // A name that is no method's is written as given (even empty), so the
  // record read back is refused the same way.
  const char* name = compression_value_to_name(compression_);
  put(w, "compression", name ? std::string(name) : compression_name_);
  w.string("compression_level");
  w.integer(compression_level_);
  put_env(w, env_);
  w.map_close();
}

void Restore_Options::generate(yajl_gen_t* g) {
  YAJL_Gen w(g);
  w.map_open();
  put(w, "tapesrvd_address", tapesrvd_address_);
  put_env(w, env_);
  w.map_close();
}

}  // namespace ndmp
