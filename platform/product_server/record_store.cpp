#include "platform/product_server/record_store.h"

#include "common/stored_password_key.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/product_server/sql_statement.h"
#include "platform/runtime/string_cipher.h"

namespace product_server {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace {

// Tables are made only when absent, so an existing database keeps its rows. Maps, entry lists and
// whole set records are kept as JSON text columns. The index on module, minor_resource_id and seq
// serves the set lookups below.
const char schema[] =
    "CREATE TABLE IF NOT EXISTS access_keys(key TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS pools("
    " uuid TEXT PRIMARY KEY, device_uuid TEXT NOT NULL, url TEXT NOT NULL,"
    " access_key TEXT NOT NULL, name TEXT NOT NULL, host_uuid TEXT NOT NULL,"
    " device_exists INTEGER NOT NULL, multidevice INTEGER NOT NULL,"
    " server_side_encryption INTEGER NOT NULL, preferred_source_address TEXT NOT NULL,"
    " dedup_backend_type TEXT NOT NULL, s3_enabled INTEGER NOT NULL,"
    " ext_attrs TEXT NOT NULL, node_addrs TEXT NOT NULL, default_s3 TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nas_hosts("
    " uuid TEXT PRIMARY KEY, protocol_version INTEGER NOT NULL, address TEXT NOT NULL,"
    " port INTEGER NOT NULL, auth_type TEXT NOT NULL, username TEXT NOT NULL,"
    " password TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nas_resources("
    " minor_resource_id TEXT PRIMARY KEY, name TEXT NOT NULL, backup_type TEXT NOT NULL,"
    " entries TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS backup_sets("
    " uuid TEXT PRIMARY KEY, module TEXT NOT NULL, pool_uuid TEXT NOT NULL,"
    " resource_uuid TEXT NOT NULL, minor_resource_id TEXT NOT NULL, seq INTEGER NOT NULL,"
    " incarnation TEXT NOT NULL, record TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS backup_sets_by_resource"
    " ON backup_sets(module, minor_resource_id, seq);";

// This order fixes the column indexes find_pool reads: 0 is uuid, 2 is url, 3 is access_key, and
// so on up to 14 for default_s3.
const char pool_columns[] =
    "uuid, device_uuid, url, access_key, name, host_uuid, device_exists, multidevice,"
    " server_side_encryption, preferred_source_address, dedup_backend_type, s3_enabled,"
    " ext_attrs, node_addrs, default_s3";

// Serialises a value into the text kept in TEXT columns; json_value reads it back.
std::string json_text(const Value& value) {
  std::string text;
  json_spirit::generate_json(value, text);
  return text;
}

// Reads back text this store wrote with json_text.
Value json_value(const std::string& text) {
  Value value;
  json_spirit::parse_json(text, value);
  return value;
}

// Yields an empty string when the key is absent; a present value that is not a string throws from
// get_str.
std::string optional_str(const Object& obj, const char* key) {
  std::string out;
  if (const Value* v = json_spirit::object_get_value(obj, key)) out = v->get_str();
  return out;
}

// The fallback is used only when the key is absent; for example, a pool without device_exists gets
// true.
bool optional_bool(const Object& obj, const char* key, bool fallback) {
  if (const Value* v = json_spirit::object_get_value(obj, key)) return v->get_bool();
  return fallback;
}

// A map of strings to strings, as text; throws on anything else.
std::string string_map_text(const Object& obj, const char* key) {
  // An absent key is stored as "{}"; a value that is not an object throws from get_obj.
  const Value* v = json_spirit::object_get_value(obj, key);
  if (!v) return "{}";
  // Each member is read as a string only so that a non-string value throws; the results are
  // discarded.
  for (const auto& member : v->get_obj()) member.second.get_str();
  return json_text(*v);
}

// An absent key yields a shared empty array, so the seed loops run zero times. It is static
// because a reference is returned.
const Array& optional_array(const Object& obj, const char* key) {
  static const Array none;
  const Value* v = json_spirit::object_get_value(obj, key);
  return v ? v->get_array() : none;
}

// Stored text that does not parse to an object yields an empty object instead of a throw.
Object set_record(const std::string& text) {
  Value value = json_value(text);
  return value.type() == json_spirit::obj_type ? value.get_obj() : Object();
}

// A number names one set of a resource in a pool, and one set of a chain
// (incarnation) whatever pool or host made it: a restore finds a set, and
// the sets of the chain it rests on, by number, and fails on two of one.
const char chain_numbers_index[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS backup_sets_by_chain_number"
    " ON backup_sets(module, minor_resource_id, incarnation, seq)";

// One set as commit_set takes it apart: the lookup columns plus the whole set as JSON text in
// record. A seq left at 0 is rejected by commit_set.
struct Set_Row {
  std::string module, uuid, pool_uuid, resource_uuid, minor_resource_id, incarnation, record;
  int64_t seq = 0;
};

// Must run inside commit_set's write transaction. A uuid already recorded with identical text is
// DONE, so a repeated commit succeeds; with other text it is CONFLICT. Then the number is checked,
// then the row is inserted.
Record_Store::Commit_Result record_set(sqlite3* db, const Set_Row& row, std::string& error) {
  {
    // The stored record is compared with row.record byte for byte.
    SQL_Statement find(db, "SELECT record FROM backup_sets WHERE uuid = ?1");
    const int rc = find.bind(1, row.uuid).step();
    if (rc == SQLITE_ROW) {
      if (find.text(0) == row.record) return Record_Store::COMMIT_DONE;
      error = "another set is recorded under this uuid";
      return Record_Store::COMMIT_CONFLICT;
    }
    // Any result other than a row or done is a database error.
    if (rc != SQLITE_DONE) return error = sqlite3_errmsg(db), Record_Store::COMMIT_FAILED;
  }
  {
    // Also where the database cannot refuse it itself (chain_numbers_index).
    SQL_Statement find(db,
                       "SELECT uuid, pool_uuid, incarnation FROM backup_sets WHERE module = ?1"
                       " AND minor_resource_id = ?2 AND seq = ?3 AND (pool_uuid = ?4 OR incarnation = ?5)"
                       " LIMIT 1");
    // A number is taken when a set with the same module, resource and seq exists in the same pool
    // or the same incarnation. Example: seq 3 of resource r is recorded for pool A, incarnation X.
    // A new seq 3 of r in pool B, incarnation Y passes, while pool A with Y or pool B with X
    // conflicts.
    const int rc = find.bind(1, row.module)
                       .bind(2, row.minor_resource_id)
                       .bind(3, row.seq)
                       .bind(4, row.pool_uuid)
                       .bind(5, row.incarnation)
                       .step();
    // The message names the set that holds the number.
    if (rc == SQLITE_ROW) {
      error = "set " + find.text(0) + " (pool " + find.text(1) + ", incarnation " + find.text(2) +
              ") is recorded with seq " + std::to_string(row.seq) + " of resource " + row.minor_resource_id +
              " already";
      return Record_Store::COMMIT_CONFLICT;
    }
    if (rc != SQLITE_DONE) return error = sqlite3_errmsg(db), Record_Store::COMMIT_FAILED;
  }
  SQL_Statement put(db,
                    "INSERT INTO backup_sets(uuid, module, pool_uuid, resource_uuid,"
                    " minor_resource_id, seq, incarnation, record)"
                    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  const int rc = put.bind(1, row.uuid)
                     .bind(2, row.module)
                     .bind(3, row.pool_uuid)
                     .bind(4, row.resource_uuid)
                     .bind(5, row.minor_resource_id)
                     .bind(6, row.seq)
                     .bind(7, row.incarnation)
                     .bind(8, row.record)
                     .step();
  // Only SQLITE_DONE counts as written.
  if (rc == SQLITE_DONE) return Record_Store::COMMIT_DONE;
  // The checks ran under the write lock: only a writer that skips them
  // can have taken the number since, and it is taken all the same.
  if ((rc & 0xff) == SQLITE_CONSTRAINT) {
    // The low byte of an extended code is its primary code, so every constraint kind, the unique
    // chain index included, reaches this branch.
    error = "seq " + std::to_string(row.seq) + " of incarnation " + row.incarnation + " of resource " +
            row.minor_resource_id + " was recorded for another set meanwhile: " + sqlite3_errmsg(db);
    return Record_Store::COMMIT_CONFLICT;
  }
  // Any other insert failure is reported as FAILED with SQLite's message.
  return error = sqlite3_errmsg(db), Record_Store::COMMIT_FAILED;
}

}  // namespace

// open can leave a handle set even when opening failed, and it is closed here too.
Record_Store::~Record_Store() {
  if (db_) sqlite3_close(db_);
}

// Runs one or more statements without a row callback and is true only on SQLITE_OK. Callers hold
// mutex_ and read failures through sqlite3_errmsg.
bool Record_Store::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Record_Store::open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // FULLMUTEX makes SQLite serialise use of this connection as well.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // db_ stays null only when SQLite could not allocate a handle, so there is no message to ask
    // for.
    error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  // A lock held by another connection is waited on for up to 5000 ms before SQLITE_BUSY, for
  // example at BEGIN IMMEDIATE while another process writes.
  sqlite3_busy_timeout(db_, 5000);
  {
    SQL_Statement wal(db_, "PRAGMA journal_mode=WAL");
    if (wal.step() != SQLITE_ROW || wal.text(0) != "wal") {
      error = "cannot use write-ahead logging";
      return false;
    }
  }
  // With write-ahead logging, FULL syncs the log at each commit, so a committed set survives a
  // power loss.
  if (!exec("PRAGMA synchronous=FULL") || !exec(schema)) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  // The warning stays empty unless the unique chain index cannot be built.
  open_warning_.clear();
  // Building the unique index over existing rows fails with a constraint error when two sets share
  // module, resource, incarnation and seq. Any other failure stops open.
  if (!exec(chain_numbers_index)) {
    // A database written before numbers were unique in a chain may hold two
    // sets of one number: it is served still, its restores as before, and
    // commit_set keeps new sets from sharing a number.
    if ((sqlite3_extended_errcode(db_) & 0xff) != SQLITE_CONSTRAINT) {
      error = sqlite3_errmsg(db_);
      return false;
    }
    // open still succeeds and the warning is left for the caller to print; record_set's number
    // check stands in for the index.
    open_warning_ = std::string("sets of one chain share a number, so the database cannot refuse another (") +
                    sqlite3_errmsg(db_) + "); new sets are checked before they are recorded";
  }
  return true;
}

// A failing count also reads as not empty, so the store is seeded only when it has no pools.
bool Record_Store::empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement count(db_, "SELECT count(*) FROM pools");
  return count.step() == SQLITE_ROW && count.number(0) == 0;
}

// The type check runs before the lock and the transaction, so a non-object seed touches nothing.
bool Record_Store::apply_seed(const Value& seed, std::string& error) {
  if (seed.type() != json_spirit::obj_type) {
    error = "the seed is not a JSON object";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // IMMEDIATE takes the write lock at once, so the whole seed applies or none of it does.
  if (!exec("BEGIN IMMEDIATE")) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  bool ok = false;
  // get_obj, get_str and the *_or_throw readers throw on a missing or wrong-typed member. Catching
  // the throw here lets the transaction still end in ROLLBACK.
  try {
    ok = apply_seed_locked(seed.get_obj(), error);
  } catch (const json_spirit::Value_Error& e) {
    error = std::string("malformed seed: ") + e.what();
  }
  // When COMMIT fails, its message replaces error and a ROLLBACK ends the open transaction. When
  // ROLLBACK fails, the earlier error is kept.
  if (!exec(ok ? "COMMIT" : "ROLLBACK")) {
    if (ok) error = sqlite3_errmsg(db_);
    exec("ROLLBACK");
    return false;
  }
  return ok;
}

// Applies keys, then pools, hosts and resources. The first failure returns false and leaves the
// rollback to apply_seed. Rows with a seed's key are overwritten; rows not in the seed stay.
bool Record_Store::apply_seed_locked(const Object& seed, std::string& error) {
  using namespace json_spirit;
  // OR IGNORE makes a key already present no error; keys are never removed here.
  for (const Value& key : optional_array(seed, "access_keys")) {
    if (key.get_str().empty()) {
      error = "malformed seed: an empty access key";
      return false;
    }
    if (!SQL_Statement(db_, "INSERT OR IGNORE INTO access_keys(key) VALUES(?1)")
             .bind(1, key.get_str())
             .run())
      return error = sqlite3_errmsg(db_), false;
  }
  for (const Value& v : optional_array(seed, "pools")) {
    const Object& pool = v.get_obj();
    // uuid and url are required: an absent or non-string value throws, and an empty one is refused
    // below.
    const std::string uuid = object_get_str_or_throw(pool, "uuid");
    const std::string url = object_get_str_or_throw(pool, "url");
    if (uuid.empty() || url.empty()) {
      error = "malformed seed: a pool without uuid or url";
      return false;
    }
    // On update every column takes the seed's value, so a member left out of the seed resets to
    // its default instead of keeping the old one.
    SQL_Statement put(db_,
                      "INSERT INTO pools(uuid, device_uuid, url, access_key, name, host_uuid,"
                      " device_exists, multidevice, server_side_encryption,"
                      " preferred_source_address, dedup_backend_type, s3_enabled, ext_attrs,"
                      " node_addrs, default_s3)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
                      " ON CONFLICT(uuid) DO UPDATE SET device_uuid=excluded.device_uuid,"
                      " url=excluded.url, access_key=excluded.access_key, name=excluded.name,"
                      " host_uuid=excluded.host_uuid, device_exists=excluded.device_exists,"
                      " multidevice=excluded.multidevice,"
                      " server_side_encryption=excluded.server_side_encryption,"
                      " preferred_source_address=excluded.preferred_source_address,"
                      " dedup_backend_type=excluded.dedup_backend_type,"
                      " s3_enabled=excluded.s3_enabled, ext_attrs=excluded.ext_attrs,"
                      " node_addrs=excluded.node_addrs, default_s3=excluded.default_s3");
    // Booleans are stored as 0 or 1, with absent flags defaulting to true for device_exists and
    // false for the others.
    put.bind(1, uuid)
        .bind(2, optional_str(pool, "device_uuid"))
        .bind(3, url)
        .bind(4, optional_str(pool, "access_key"))
        .bind(5, optional_str(pool, "name"))
        .bind(6, optional_str(pool, "host_uuid"))
        .bind(7, int64_t{optional_bool(pool, "device_exists", true)})
        .bind(8, int64_t{optional_bool(pool, "multidevice", false)})
        .bind(9, int64_t{optional_bool(pool, "server_side_encryption", false)})
        .bind(10, optional_str(pool, "preferred_source_address"))
        .bind(11, optional_str(pool, "dedup_backend_type"))
        .bind(12, int64_t{optional_bool(pool, "s3_enabled", false)})
        .bind(13, string_map_text(pool, "ext_attrs"))
        .bind(14, string_map_text(pool, "node_addrs"))
        .bind(15, string_map_text(pool, "default_s3"));
    if (!put.run()) return error = sqlite3_errmsg(db_), false;
  }
  for (const Value& v : optional_array(seed, "hosts")) {
    const Object& host = v.get_obj();
    const std::string uuid = object_get_str_or_throw(host, "uuid");
    // Only a non-empty password is enciphered with the stored key; an absent or empty one is
    // stored as an empty string.
    const std::string password = optional_str(host, "password");
    std::string stored;
    if (!password.empty()) {
      stored = encrypt_string(password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
      if (stored.empty()) return error = "cannot encipher a host password", false;
    }
    SQL_Statement put(db_,
                      "INSERT INTO nas_hosts(uuid, protocol_version, address, port, auth_type,"
                      " username, password) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                      " ON CONFLICT(uuid) DO UPDATE SET protocol_version=excluded.protocol_version,"
                      " address=excluded.address, port=excluded.port,"
                      " auth_type=excluded.auth_type, username=excluded.username,"
                      " password=excluded.password");
    // protocol_version, address, port and auth_type are required, so an absent one throws.
    put.bind(1, uuid)
        .bind(2, object_get_int64_or_throw(host, "protocol_version"))
        .bind(3, object_get_str_or_throw(host, "address"))
        .bind(4, object_get_int64_or_throw(host, "port"))
        .bind(5, object_get_str_or_throw(host, "auth_type"))
        .bind(6, optional_str(host, "username"))
        .bind(7, stored);
    // An empty uuid returns before the row is written, even though the statement is already bound.
    if (uuid.empty()) return error = "malformed seed: a host without uuid", false;
    if (!put.run()) return error = sqlite3_errmsg(db_), false;
  }
  for (const Value& v : optional_array(seed, "resources")) {
    const Object& resource = v.get_obj();
    const std::string id = object_get_str_or_throw(resource, "minor_resource_id");
    const Array& entries = object_get_array_or_throw(resource, "entries");
    // Each entry is read as a string only so that a non-string entry throws before anything is
    // stored.
    for (const Value& entry : entries) entry.get_str();
    if (id.empty()) return error = "malformed seed: a resource without minor_resource_id", false;
    SQL_Statement put(db_,
                      "INSERT INTO nas_resources(minor_resource_id, name, backup_type, entries)"
                      " VALUES(?1, ?2, ?3, ?4) ON CONFLICT(minor_resource_id) DO UPDATE SET"
                      " name=excluded.name, backup_type=excluded.backup_type,"
                      " entries=excluded.entries");
    // The entries are stored as a JSON array text, which find_resources parses back.
    put.bind(1, id)
        .bind(2, optional_str(resource, "name"))
        .bind(3, object_get_str_or_throw(resource, "backup_type"))
        .bind(4, json_text(Value(entries)));
    if (!put.run()) return error = sqlite3_errmsg(db_), false;
  }
  return true;
}

// An empty key is refused without a query.
bool Record_Store::key_accepted(const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement find(db_, "SELECT 1 FROM access_keys WHERE key = ?1");
  return find.bind(1, key).step() == SQLITE_ROW;
}

// On a miss, record is left as the caller passed it.
bool Record_Store::find_pool(const std::string& pool_uuid, const std::string& device_uuid,
                             Object& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty requested device_uuid, or a pool recorded without one, matches any device. Example:
  // for a pool with device_uuid "d1", a request for "" or "d1" finds it and "d2" does not.
  const std::string sql = std::string("SELECT ") + pool_columns +
                          " FROM pools WHERE uuid = ?1 AND (?2 = '' OR device_uuid = ''"
                          " OR device_uuid = ?2)";
  SQL_Statement find(db_, sql.c_str());
  if (find.bind(1, pool_uuid).bind(2, device_uuid).step() != SQLITE_ROW) return false;
  record.clear();
  record["uuid"] = find.text(0);
  record["url"] = find.text(2);
  // The access_key column is served as tenant_access_key, and device_uuid is not returned.
  record["tenant_access_key"] = find.text(3);
  record["name"] = find.text(4);
  record["host_uuid"] = find.text(5);
  record["device_exists"] = find.number(6) != 0;
  record["multidevice"] = find.number(7) != 0;
  record["server_side_encryption"] = find.number(8) != 0;
  // cipher, key and iv are always 0, "" and "".
  record["cipher"] = 0;
  record["key"] = "";
  record["iv"] = "";
  record["preferred_source_address"] = find.text(9);
  record["dedup_backend_type"] = find.text(10);
  record["s3_enabled"] = find.number(11) != 0;
  record["ext_attrs"] = json_value(find.text(12));
  record["node_addrs"] = json_value(find.text(13));
  record["default_s3"] = json_value(find.text(14));
  return true;
}

// uuid is the primary key, so the array holds at most one host. The password is returned in its
// stored, enciphered form.
Array Record_Store::find_hosts(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement find(db_,
                     "SELECT uuid, protocol_version, address, port, auth_type, username, password"
                     " FROM nas_hosts WHERE uuid = ?1");
  find.bind(1, uuid);
  Array rows;
  while (find.step() == SQLITE_ROW) {
    Object host;
    host["uuid"] = find.text(0);
    host["protocol_version"] = find.number(1);
    host["address"] = find.text(2);
    host["port"] = find.number(3);
    host["auth_type"] = find.text(4);
    host["username"] = find.text(5);
    host["password"] = find.text(6);
    rows.push_back(std::move(host));
  }
  return rows;
}

// At most one resource matches; backup_type and entries are nested under extended_attrs.
Array Record_Store::find_resources(const std::string& minor_resource_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement find(db_,
                     "SELECT minor_resource_id, name, backup_type, entries FROM nas_resources"
                     " WHERE minor_resource_id = ?1");
  find.bind(1, minor_resource_id);
  Array rows;
  while (find.step() == SQLITE_ROW) {
    Object attrs;
    attrs["backup_type"] = find.text(2);
    attrs["entries"] = json_value(find.text(3));
    Object resource;
    resource["minor_resource_id"] = find.text(0);
    resource["name"] = find.text(1);
    resource["extended_attrs"] = std::move(attrs);
    rows.push_back(std::move(resource));
  }
  return rows;
}

// Nothing is written unless the result is COMMIT_DONE.
Record_Store::Commit_Result Record_Store::commit_set(const std::string& module, const Object& set,
                                                     std::string& error) {
  using namespace json_spirit;
  Set_Row row;
  row.module = module;
  // A missing or wrong-typed field gives COMMIT_INVALID with the reader's message, before the lock
  // is taken.
  try {
    row.uuid = object_get_str_or_throw(set, "uuid");
    row.pool_uuid = object_get_str_or_throw(set, "pool_uuid");
    row.resource_uuid = object_get_str_or_throw(set, "resource_uuid");
    row.minor_resource_id = object_get_str_or_throw(set, "minor_resource_id");
    row.incarnation = object_get_str_or_throw(set, "incarnation");
    row.seq = object_get_int64_or_throw(set, "seq");
  } catch (const Value_Error& e) {
    error = e.what();
    return COMMIT_INVALID;
  }
  // pool_uuid, resource_uuid and incarnation may be empty; only these four are required.
  if (module.empty() || row.uuid.empty() || row.minor_resource_id.empty() || row.seq < 1) {
    error = "a set needs a module, a uuid, a minor_resource_id and a seq of at least 1";
    return COMMIT_INVALID;
  }
  // The whole object, with any members beyond the lookup columns, is what record_set compares and
  // what readers get back.
  row.record = json_text(Value(set));
  std::lock_guard<std::mutex> lock(mutex_);
  // The checks and the insert in one write transaction: another process on
  // the same database cannot take the number between them.
  if (!exec("BEGIN IMMEDIATE")) return error = sqlite3_errmsg(db_), COMMIT_FAILED;
  const Commit_Result result = record_set(db_, row, error);
  // A failed COMMIT turns DONE into FAILED. After a failed ROLLBACK, a CONFLICT or FAILED result
  // is returned unchanged.
  if (!exec(result == COMMIT_DONE ? "COMMIT" : "ROLLBACK")) {
    if (result == COMMIT_DONE) error = sqlite3_errmsg(db_);
    exec("ROLLBACK");
    return result == COMMIT_DONE ? COMMIT_FAILED : result;
  }
  return result;
}

// Gives the set with the highest seq across all pools and incarnations. It is false only on a
// database error; with no set it is true with an empty object.
bool Record_Store::last_instance(const std::string& module, const std::string& minor_resource_id,
                                 Object& set) {
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement find(db_,
                     "SELECT record FROM backup_sets WHERE module = ?1 AND minor_resource_id = ?2"
                     " ORDER BY seq DESC LIMIT 1");
  set.clear();
  const int rc = find.bind(1, module).bind(2, minor_resource_id).step();
  if (rc == SQLITE_ROW) set = set_record(find.text(0));
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Gives the chain up to one set: every set of that set's incarnation with a seq no higher, in
// ascending order, from whatever pool recorded it.
bool Record_Store::incarnations(const std::string& module, const std::string& pool_uuid,
                                const std::string& minor_resource_id, int64_t seq,
                                const std::string& uuid, Array& chain) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string incarnation;
  {
    // Finds the named set's incarnation, matching uuid only when it is non-empty. No match gives
    // false with chain untouched; with several matches in an older database, the first row
    // returned is used.
    SQL_Statement find(db_,
                       "SELECT incarnation FROM backup_sets WHERE module = ?1 AND pool_uuid = ?2"
                       " AND minor_resource_id = ?3 AND seq = ?4 AND (?5 = '' OR uuid = ?5)");
    if (find.bind(1, module)
            .bind(2, pool_uuid)
            .bind(3, minor_resource_id)
            .bind(4, seq)
            .bind(5, uuid)
            .step() != SQLITE_ROW)
      return false;
    incarnation = find.text(0);
  }
  // Example: incarnation X holds seqs 1, 2, 3 and 5, and a request for seq 3 yields the records of
  // 1, 2 and 3. Sets sharing a number in an older database all appear.
  SQL_Statement find(db_,
                     "SELECT record FROM backup_sets WHERE module = ?1 AND minor_resource_id = ?2"
                     " AND incarnation = ?3 AND seq <= ?4 ORDER BY seq");
  find.bind(1, module).bind(2, minor_resource_id).bind(3, incarnation).bind(4, seq);
  chain.clear();
  while (find.step() == SQLITE_ROW) chain.push_back(set_record(find.text(0)));
  return true;
}

// uuid is the primary key, so the result has at most one set, and only when module and
// resource_uuid match too.
Array Record_Store::restore_sets(const std::string& uuid, const std::string& module,
                                 const std::string& resource_uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement find(db_,
                     "SELECT record FROM backup_sets WHERE uuid = ?1 AND module = ?2"
                     " AND resource_uuid = ?3");
  find.bind(1, uuid).bind(2, module).bind(3, resource_uuid);
  Array rows;
  while (find.step() == SQLITE_ROW) rows.push_back(set_record(find.text(0)));
  return rows;
}

// True only when the set is recorded for that pool and the pool is still in the pools table.
bool Record_Store::set_online(const std::string& pool_uuid, const std::string& uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  SQL_Statement find(db_,
                     "SELECT 1 FROM backup_sets s JOIN pools p ON p.uuid = s.pool_uuid"
                     " WHERE s.uuid = ?1 AND s.pool_uuid = ?2");
  return find.bind(1, uuid).bind(2, pool_uuid).step() == SQLITE_ROW;
}

}  // namespace product_server
