/*
 * Exercises Record_Store against a real SQLite file in a temporary directory. The tests cover four
 * things: seeding that is repeatable and all-or-nothing, the catalog lookups over committed backup
 * sets, the DONE, CONFLICT and INVALID outcomes of commit_set, and the rule that one seq number
 * holds one set. The helpers rows_in and run_sql open the same file on their own connection. They
 * count rows, or write rows, indexes and triggers the store would not write itself, to stand for
 * older catalogs and other writers. Where a test writes through run_sql, any store that made the
 * schema is closed first by ending its scope.
 */
#include "platform/product_server/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "support/temp_dir.h"

namespace {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

// A parse failure is recorded as a non-fatal failure naming the text, and the default Value is
// still returned, so the calling test goes on and fails later at its own check.
Value json(const char* text) {
  Value v;
  EXPECT_TRUE(json_spirit::parse_json(text, v)) << text;
  return v;
}

// One record of each kind, with pool p1 and resource m1, which the catalog tests reuse. Applying
// it any number of times must leave exactly one row in each of the four tables checked below.
const char seed[] = R"({
  "access_keys": ["k1"],
  "pools": [{"uuid": "p1", "device_uuid": "d1", "url": "file:///a"}],
  "hosts": [{"uuid": "h1", "protocol_version": 3, "address": "192.0.2.1", "port": 10000,
             "auth_type": "md5", "username": "u", "password": "pw"}],
  "resources": [{"minor_resource_id": "m1", "name": "v", "backup_type": "dump",
                 "entries": ["/vol/a"]}]
})";

// Uses its own read-only connection, so the count reflects only what was committed to the file. It
// returns -1 if the statement cannot be prepared or yields no row, for example for a missing
// table. The table name is pasted into the SQL, so only fixed names are passed.
int64_t rows_in(const std::string& db_path, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = std::string("SELECT count(*) FROM ") + table;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  // Finalizing and closing run on every path; both calls accept a null handle.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

// Runs `sql` on the database file beside the store; the SQLite result.
int run_sql(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(db_path.c_str(), &db);
  // The exec runs only on an open database, so the result is the first failing code, which tests
  // compare with SQLITE_OK or SQLITE_CONSTRAINT.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  // Closed even when the open failed, because sqlite3_open can still hand back a handle.
  sqlite3_close(db);
  return rc;
}

// Applies the seed four times: twice into each of two stores opened in turn on the same file.
// Reopening must keep the rows, and reapplying must add none.
TEST(RecordStore, SeedAppliedTwiceCreatesNothingTwice) {
  test::Temp_Dir tmp;
  const std::string db = tmp.file("records.db");
  // A fresh store each round makes the second open find an existing schema and data rather than an
  // empty file.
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

// Every seed below is refused with a message, and a valid element beside a faulty one must not be
// kept. The second seed's p9 pool is whole but is followed by a pool without a url, so nothing
// from it may remain.
TEST(RecordStore, MalformedSeedAppliesNothing) {
  // In order, the faults are: a top-level array, a second pool without a url, an empty pool uuid,
  // a pool with ext_attrs, a non-string access key, an empty access key, a string
  // protocol_version, and a non-string entry.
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
  // The same store takes every bad seed in turn, so one refusal must also leave the store able to
  // judge the next seed.
  for (const char* text : seeds) {
    EXPECT_FALSE(store.apply_seed(json(text), error)) << text;
    EXPECT_FALSE(error.empty());
  }
  // Each id looked up here came only from an element sharing a seed with a faulty one, so finding
  // any of them means a partial apply.
  Object pool;
  EXPECT_FALSE(store.find_pool("p9", "", pool));
  EXPECT_FALSE(store.key_accepted("k9"));
  EXPECT_TRUE(store.find_hosts("h9").empty());
  EXPECT_TRUE(store.find_resources("m9").empty());
}

// Keeps the order of the array, so a comparison also checks the order of a chain.
std::vector<std::string> uuids_of(const Array& sets) {
  std::vector<std::string> uuids;
  for (const Value& v : sets) uuids.push_back(json_spirit::object_get_str_or_throw(v.get_obj(), "uuid"));
  return uuids;
}

// Pool p1, resource r1 and minor resource m1 are fixed, so sets differ only in uuid, incarnation
// and seq unless a caller overwrites a field.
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

  // With no sets recorded, the lookup still succeeds and leaves an empty object, so emptiness
  // means no set, not a failure.
  Object last;
  ASSERT_TRUE(store.last_instance("ndmp", "m1", last));
  EXPECT_TRUE(last.empty());

  // Two chains: a full and an incremental, then a new full and incremental.
  const struct {
    const char* uuid;
    const char* incarnation;
    int64_t seq;
  } sets[] = {{"s1", "i1", 1}, {"s2", "i1", 2}, {"s3", "i2", 3}, {"s4", "i2", 4}};
  // Committed in seq order. s1 and s3 are the fulls of incarnations i1 and i2.
  for (const auto& s : sets)
    ASSERT_EQ(store.commit_set("ndmp", backup_set(s.uuid, s.incarnation, s.seq), error),
              product_server::Record_Store::COMMIT_DONE);

  // The latest is the highest seq, s4. A module with no sets yields an empty object again.
  ASSERT_TRUE(store.last_instance("ndmp", "m1", last));
  EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), "s4");
  ASSERT_TRUE(store.last_instance("other", "m1", last));
  EXPECT_TRUE(last.empty());

  // A chain runs from its incarnation's full up to the seq asked for. Seq 2 gives s1 then s2. Seq
  // 3 starts i2, so it gives s3 alone, not s1 and s2.
  const struct {
    int64_t seq;
    std::vector<std::string> chain;
  } chains[] = {{1, {"s1"}}, {2, {"s1", "s2"}}, {3, {"s3"}}, {4, {"s3", "s4"}}};
  for (const auto& c : chains) {
    Array chain;
    ASSERT_TRUE(store.incarnations("ndmp", "p1", "m1", c.seq, "", chain));
    EXPECT_EQ(uuids_of(chain), c.chain) << "seq " << c.seq;
  }
  Array chain;
  // Seq 5 was never recorded, and pool p2 holds no sets, so neither yields a chain.
  EXPECT_FALSE(store.incarnations("ndmp", "p1", "m1", 5, "", chain));
  EXPECT_FALSE(store.incarnations("ndmp", "p2", "m1", 1, "", chain));

  // The set is found for its own resource r1 only. It is online in p1, the pool it was committed
  // to, and not in p2.
  EXPECT_EQ(store.restore_sets("s2", "ndmp", "r1").size(), 1u);
  EXPECT_TRUE(store.restore_sets("s2", "ndmp", "r2").empty());
  EXPECT_TRUE(store.set_online("p1", "s2"));
  EXPECT_FALSE(store.set_online("p2", "s2"));

  // The same set again is accepted; another under a recorded uuid is not.
  EXPECT_EQ(store.commit_set("ndmp", backup_set("s1", "i1", 1), error),
            product_server::Record_Store::COMMIT_DONE);
  // The uuid s1 is already recorded with seq 1, so different content under it conflicts. The three
  // calls after it are each refused as invalid: one with no seq, one with seq 0, and one with an
  // empty module.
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

// A number names one set of a resource in a pool and one set of a chain,
// whatever its pool: another set under it is refused, saying which set
// holds it, while the same set again, or the number in another pool for
// another chain, or of another resource, is taken.
TEST(RecordStore, SecondSetOfOneNumberRefused) {
  // Before the cases run, p1 holds s1 (seq 1) and s2 (seq 2) of chain i1 for m1.
  test::Temp_Dir tmp;
  product_server::Record_Store store;
  std::string error;
  ASSERT_TRUE(store.open(tmp.file("db"), error));
  ASSERT_EQ(store.commit_set("ndmp", backup_set("s1", "i1", 1), error), product_server::Record_Store::COMMIT_DONE);
  ASSERT_EQ(store.commit_set("ndmp", backup_set("s2", "i1", 2), error), product_server::Record_Store::COMMIT_DONE);
  // The accepted variants change only the field they name. other_pool moves seq 2 to p2 under a
  // new incarnation i5. chain_in_other_pool keeps chain i1 but moves to p3, and is still refused.
  Object other_pool = backup_set("s5", "i5", 2);
  other_pool["pool_uuid"] = "p2";
  Object chain_in_other_pool = backup_set("s8", "i1", 2);
  chain_in_other_pool["pool_uuid"] = "p3";
  Object other_resource = backup_set("s6", "i6", 2);
  other_resource["minor_resource_id"] = "m2";
  const struct {
    const char* name;
    const char* module;
    Object set;
    product_server::Record_Store::Commit_Result result;
  } cases[] = {
      {"the same set again", "ndmp", backup_set("s2", "i1", 2), product_server::Record_Store::COMMIT_DONE},
      {"a full of a new chain under the number", "ndmp", backup_set("s3", "i3", 2),
       product_server::Record_Store::COMMIT_CONFLICT},
      {"an incremental of the chain under the number", "ndmp", backup_set("s4", "i1", 1),
       product_server::Record_Store::COMMIT_CONFLICT},
      {"the number of the chain in another pool", "ndmp", chain_in_other_pool,
       product_server::Record_Store::COMMIT_CONFLICT},
      {"the number in another pool", "ndmp", other_pool, product_server::Record_Store::COMMIT_DONE},
      {"the number of another resource", "ndmp", other_resource, product_server::Record_Store::COMMIT_DONE},
      {"the number in another module", "other", backup_set("s7", "i7", 2), product_server::Record_Store::COMMIT_DONE},
  };
  // The cases run in order on one store, so each later case also sees the sets that earlier cases
  // added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_EQ(store.commit_set(c.module, c.set, error), c.result);
    // A conflict must name the holder, its incarnation and the seq. For example, s4 at seq 1 of i1
    // must report "set s1", "incarnation i1" and "seq 1".
    if (c.result == product_server::Record_Store::COMMIT_CONFLICT) {
      const int64_t seq = c.set.at("seq").get_int64();
      for (const std::string& said : {std::string(seq == 2 ? "set s2" : "set s1"), std::string("incarnation i1"),
                                      "seq " + std::to_string(seq)})
        EXPECT_NE(error.find(said), std::string::npos) << error;
    }
  }
  // Five rows: s1 and s2, then s5, s6 and s7 from the accepted cases. Repeating s2 adds no row.
  EXPECT_EQ(rows_in(tmp.file("db"), "backup_sets"), 5);
}

// Rows recorded before numbers were unique may share one: the chain of a
// set asked for by its uuid is that of its own incarnation.
TEST(RecordStore, ChainOfASetFoundByItsUuid) {
  test::Temp_Dir tmp;
  std::string error;
  {
    product_server::Record_Store store;
    ASSERT_TRUE(store.open(tmp.file("db"), error));
    ASSERT_EQ(store.commit_set("ndmp", backup_set("full-a", "ia", 1), error),
              product_server::Record_Store::COMMIT_DONE);
    ASSERT_EQ(store.commit_set("ndmp", backup_set("full-b", "ib", 2), error),
              product_server::Record_Store::COMMIT_DONE);
  }
  // An incremental of the first chain, once recorded under the number of
  // the second chain's full.
  ASSERT_EQ(run_sql(tmp.file("db"),
                    "INSERT INTO backup_sets(uuid, module, pool_uuid, resource_uuid, minor_resource_id, seq,"
                    " incarnation, record) VALUES('incr-a', 'ndmp', 'p1', 'r1', 'm1', 2, 'ia',"
                    " '{\"uuid\": \"incr-a\", \"incarnation\": \"ia\", \"seq\": 2}')"),
            SQLITE_OK);
  // A new store opens the file, so it reads the row written behind its back rather than any state
  // held from before.
  product_server::Record_Store store;
  ASSERT_TRUE(store.open(tmp.file("db"), error));
  const struct {
    const char* uuid;
    std::vector<std::string> chain;
  } cases[] = {{"incr-a", {"full-a", "incr-a"}}, {"full-b", {"full-b"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    Array chain;
    // Seq 2 in p1 now has two sets, and the uuid picks the one whose chain is built. incr-a
    // follows incarnation ia back to full-a, while full-b is the whole of chain ib.
    ASSERT_TRUE(store.incarnations("ndmp", "p1", "m1", 2, c.uuid, chain));
    EXPECT_EQ(uuids_of(chain), c.chain);
  }
  Array chain;
  // incr-a is recorded at seq 2, so asking for seq 1 together with its uuid finds no chain.
  EXPECT_FALSE(store.incarnations("ndmp", "p1", "m1", 1, "incr-a", chain));
}

// A catalog written before numbers were unique in a chain: two hosts backed
// the volume up into two pools and both recorded seq 2 of chain i1.
const char shared_number_catalog[] =
    "CREATE TABLE backup_sets("
    " uuid TEXT PRIMARY KEY, module TEXT NOT NULL, pool_uuid TEXT NOT NULL,"
    " resource_uuid TEXT NOT NULL, minor_resource_id TEXT NOT NULL, seq INTEGER NOT NULL,"
    " incarnation TEXT NOT NULL, record TEXT NOT NULL);"
    "CREATE INDEX backup_sets_by_resource ON backup_sets(module, minor_resource_id, seq);"
    "INSERT INTO backup_sets VALUES"
    " ('full', 'ndmp', 'p1', 'r1', 'm1', 1, 'i1', '{\"uuid\": \"full\", \"seq\": 1}'),"
    " ('incr-a', 'ndmp', 'p1', 'r1', 'm1', 2, 'i1', '{\"uuid\": \"incr-a\", \"seq\": 2}'),"
    " ('incr-b', 'ndmp', 'p2', 'r1', 'm1', 2, 'i1', '{\"uuid\": \"incr-b\", \"seq\": 2}');";

// Such a database opens with a warning and serves its sets and chain as
// before; the number stays refused to any further set.
TEST(RecordStore, CatalogWithSharedChainNumberStillServed) {
  test::Temp_Dir tmp;
  // The old schema and its rows exist before the store first opens the file, so the store has to
  // accept a table it did not create.
  ASSERT_EQ(run_sql(tmp.file("db"), shared_number_catalog), SQLITE_OK);
  product_server::Record_Store store;
  std::string error;
  ASSERT_TRUE(store.open(tmp.file("db"), error)) << error;
  // The open succeeds, and the shared seq 2 of chain i1 is reported through open_warning rather
  // than as an error.
  EXPECT_NE(store.open_warning().find("share a number"), std::string::npos) << store.open_warning();

  Object last;
  ASSERT_TRUE(store.last_instance("ndmp", "m1", last));
  // Both incr-a and incr-b have seq 2, so only the number is checked, not which set is returned.
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "seq"), 2);
  EXPECT_EQ(store.restore_sets("incr-b", "ndmp", "r1").size(), 1u);
  Array chain;
  // The chain of incr-b holds both seq-2 sets plus the full, three in all.
  ASSERT_TRUE(store.incarnations("ndmp", "p2", "m1", 2, "incr-b", chain));
  // Both sets of seq 2 are in it, in either order, as before.
  std::vector<std::string> uuids = uuids_of(chain);
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(uuids, (std::vector<std::string>{"full", "incr-a", "incr-b"}));

  // Seq 2 of i1 stays taken in any pool, while seq 3 is free. The row count after both calls is
  // the three old rows plus incr-d.
  Object third = backup_set("incr-c", "i1", 2);
  third["pool_uuid"] = "p3";
  EXPECT_EQ(store.commit_set("ndmp", third, error), product_server::Record_Store::COMMIT_CONFLICT);
  EXPECT_EQ(store.commit_set("ndmp", backup_set("incr-d", "i1", 3), error),
            product_server::Record_Store::COMMIT_DONE)
      << error;
  EXPECT_EQ(rows_in(tmp.file("db"), "backup_sets"), 4);
}

// A new database itself refuses a second set of a chain's number, whatever
// writes it; other chains, resources and modules keep their own numbers.
TEST(RecordStore, NewDatabaseRefusesSharedChainNumber) {
  test::Temp_Dir tmp;
  {
    // This store creates the schema on a new file and is closed before the raw inserts.
    product_server::Record_Store store;
    std::string error;
    ASSERT_TRUE(store.open(tmp.file("db"), error)) << error;
    // A freshly made database raises no warning.
    EXPECT_EQ(store.open_warning(), "");
    ASSERT_EQ(store.commit_set("ndmp", backup_set("s1", "i1", 2), error), product_server::Record_Store::COMMIT_DONE);
  }
  // The rows bypass the store, so only the schema can refuse them. The chain's seq 2 in another
  // pool is refused, and the other three rows share no chain number with s1 or with each other.
  const struct {
    const char* name;
    const char* row;
    int rc;
  } cases[] = {
      {"the chain's number in another pool", "('s2', 'ndmp', 'p2', 'r1', 'm1', 2, 'i1', '{}')", SQLITE_CONSTRAINT},
      {"the number in another chain", "('s3', 'ndmp', 'p2', 'r1', 'm1', 2, 'i2', '{}')", SQLITE_OK},
      {"the number of another resource", "('s4', 'ndmp', 'p2', 'r2', 'm2', 2, 'i1', '{}')", SQLITE_OK},
      {"the number in another module", "('s5', 'other', 'p2', 'r1', 'm1', 2, 'i1', '{}')", SQLITE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_sql(tmp.file("db"), (std::string("INSERT INTO backup_sets VALUES") + c.row).c_str()), c.rc);
  }
}

// Another writer on the database, taking the number between the check and
// the insert, makes the commit a conflict, not a failure; the store goes on.
TEST(RecordStore, NumberTakenMeanwhileIsAConflict) {
  test::Temp_Dir tmp;
  std::string error;
  {
    product_server::Record_Store store;
    ASSERT_TRUE(store.open(tmp.file("db"), error)) << error;
  }
  // When the store inserts s1, the trigger first inserts s-other with the same chain and seq in
  // pool p2. The store's own insert then breaks the schema's uniqueness, as if another writer had
  // taken the number after the store checked it.
  ASSERT_EQ(run_sql(tmp.file("db"),
                    "CREATE TRIGGER other_writer BEFORE INSERT ON backup_sets WHEN NEW.uuid = 's1' BEGIN"
                    " INSERT INTO backup_sets VALUES('s-other', NEW.module, 'p2', NEW.resource_uuid,"
                    " NEW.minor_resource_id, NEW.seq, NEW.incarnation, '{}'); END"),
            SQLITE_OK);
  product_server::Record_Store store;
  ASSERT_TRUE(store.open(tmp.file("db"), error)) << error;
  // The constraint failure comes out as a conflict naming the seq and incarnation, not as a failed
  // commit.
  EXPECT_EQ(store.commit_set("ndmp", backup_set("s1", "i1", 2), error),
            product_server::Record_Store::COMMIT_CONFLICT);
  for (const char* said : {"seq 2", "incarnation i1"}) EXPECT_NE(error.find(said), std::string::npos) << error;
  // No rows remain: the failed statement is undone together with the row its trigger inserted.
  EXPECT_EQ(rows_in(tmp.file("db"), "backup_sets"), 0);
  // s2 does not fire the trigger, so it commits; the same store goes on working after the
  // conflict.
  EXPECT_EQ(store.commit_set("ndmp", backup_set("s2", "i1", 2), error), product_server::Record_Store::COMMIT_DONE)
      << error;
}

}  // namespace
