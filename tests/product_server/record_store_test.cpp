#include "platform/product_server/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "support/temp_dir.h"

namespace {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

Value json(const char* text) {
  Value v;
  EXPECT_TRUE(json_spirit::parse_json(text, v)) << text;
  return v;
}

const char seed[] = R"({
  "access_keys": ["k1"],
  "pools": [{"uuid": "p1", "device_uuid": "d1", "url": "file:///a"}],
  "hosts": [{"uuid": "h1", "protocol_version": 3, "address": "192.0.2.1", "port": 10000,
             "auth_type": "md5", "username": "u", "password": "pw"}],
  "resources": [{"minor_resource_id": "m1", "name": "v", "backup_type": "dump",
                 "entries": ["/vol/a"]}]
})";

int64_t rows_in(const std::string& db_path, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = std::string("SELECT count(*) FROM ") + table;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

TEST(RecordStore, SeedAppliedTwiceCreatesNothingTwice) {
  test::Temp_Dir tmp;
  const std::string db = tmp.file("records.db");
  for (int round = 0; round < 2; ++round) {
    product_server::Record_Store store;
    std::string error;
    ASSERT_TRUE(store.open(db, error)) << error;
    ASSERT_TRUE(store.apply_seed(json(seed), error)) << error;
    ASSERT_TRUE(store.apply_seed(json(seed), error)) << error;
  }
  for (const char* table : {"access_keys", "pools", "nas_hosts", "nas_resources"})
    EXPECT_EQ(rows_in(db, table), 1) << table;
}

TEST(RecordStore, MalformedSeedAppliesNothing) {
  const char* seeds[] = {
      R"([])",
      R"({"pools": [{"uuid": "p9", "url": "file:///b"}, {"uuid": "p8"}]})",
      R"({"pools": [{"uuid": "", "url": "file:///b"}]})",
      R"({"pools": [{"uuid": "p9", "url": "file:///b", "ext_attrs": {"a": 1}}]})",
      R"({"access_keys": ["k9", 5]})",
      R"({"access_keys": [""]})",
      R"({"hosts": [{"uuid": "h9", "protocol_version": "4", "address": "a", "port": 1,
                     "auth_type": "t"}]})",
      R"({"resources": [{"minor_resource_id": "m9", "backup_type": "dump",
                         "entries": ["/a", 7]}]})",
  };
  test::Temp_Dir tmp;
  product_server::Record_Store store;
  std::string error;
  ASSERT_TRUE(store.open(tmp.file("db"), error));
  for (const char* text : seeds) {
    EXPECT_FALSE(store.apply_seed(json(text), error)) << text;
    EXPECT_FALSE(error.empty());
  }
  Object pool;
  EXPECT_FALSE(store.find_pool("p9", "", pool));
  EXPECT_FALSE(store.key_accepted("k9"));
  EXPECT_TRUE(store.find_hosts("h9").empty());
  EXPECT_TRUE(store.find_resources("m9").empty());
}

Object backup_set(const char* uuid, const char* incarnation, int64_t seq) {
  Object set;
  set["uuid"] = uuid;
  set["pool_uuid"] = "p1";
  set["resource_uuid"] = "r1";
  set["minor_resource_id"] = "m1";
  set["incarnation"] = incarnation;
  set["seq"] = seq;
  return set;
}

TEST(RecordStore, CatalogViews) {
  test::Temp_Dir tmp;
  product_server::Record_Store store;
  std::string error;
  ASSERT_TRUE(store.open(tmp.file("db"), error));
  ASSERT_TRUE(store.apply_seed(json(seed), error));

  Object last;
  ASSERT_TRUE(store.last_instance("ndmp", "m1", last));
  EXPECT_TRUE(last.empty());

  // Two chains: a full and an incremental, then a new full and incremental.
  const struct {
    const char* uuid;
    const char* incarnation;
    int64_t seq;
  } sets[] = {{"s1", "i1", 1}, {"s2", "i1", 2}, {"s3", "i2", 3}, {"s4", "i2", 4}};
  for (const auto& s : sets)
    ASSERT_EQ(store.commit_set("ndmp", backup_set(s.uuid, s.incarnation, s.seq), error),
              product_server::Record_Store::COMMIT_DONE);

  ASSERT_TRUE(store.last_instance("ndmp", "m1", last));
  EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), "s4");
  ASSERT_TRUE(store.last_instance("other", "m1", last));
  EXPECT_TRUE(last.empty());

  const struct {
    int64_t seq;
    std::vector<std::string> chain;
  } chains[] = {{1, {"s1"}}, {2, {"s1", "s2"}}, {3, {"s3"}}, {4, {"s3", "s4"}}};
  for (const auto& c : chains) {
    Array chain;
    ASSERT_TRUE(store.incarnations("ndmp", "p1", "m1", c.seq, chain));
    std::vector<std::string> uuids;
    for (const Value& v : chain)
      uuids.push_back(json_spirit::object_get_str_or_throw(v.get_obj(), "uuid"));
    EXPECT_EQ(uuids, c.chain) << "seq " << c.seq;
  }
  Array chain;
  EXPECT_FALSE(store.incarnations("ndmp", "p1", "m1", 5, chain));
  EXPECT_FALSE(store.incarnations("ndmp", "p2", "m1", 1, chain));

  EXPECT_EQ(store.restore_sets("s2", "ndmp", "r1").size(), 1u);
  EXPECT_TRUE(store.restore_sets("s2", "ndmp", "r2").empty());
  EXPECT_TRUE(store.set_online("p1", "s2"));
  EXPECT_FALSE(store.set_online("p2", "s2"));

  // The same set again is accepted; another under a recorded uuid is not.
  EXPECT_EQ(store.commit_set("ndmp", backup_set("s1", "i1", 1), error),
            product_server::Record_Store::COMMIT_DONE);
  EXPECT_EQ(store.commit_set("ndmp", backup_set("s1", "i1", 9), error),
            product_server::Record_Store::COMMIT_CONFLICT);
  Object no_seq = backup_set("s9", "i1", 1);
  no_seq.erase("seq");
  EXPECT_EQ(store.commit_set("ndmp", no_seq, error), product_server::Record_Store::COMMIT_INVALID);
  EXPECT_EQ(store.commit_set("ndmp", backup_set("s9", "i1", 0), error),
            product_server::Record_Store::COMMIT_INVALID);
  EXPECT_EQ(store.commit_set("", backup_set("s9", "i1", 1), error),
            product_server::Record_Store::COMMIT_INVALID);
}

}  // namespace
