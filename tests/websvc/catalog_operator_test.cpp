// The catalog client against the product-server stand-in: commits, the
// views the jobs read, the online check and the restore-set lookup.
#include "platform/catalog/catalog_operator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/catalog/ndmp_backup_set.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_writer.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/upstream_settings.h"
#include "platform/websvc/websocket_options.h"
#include "product_server_process.h"
#include "support/temp_dir.h"

namespace {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

const char* const KEY = "catalog-key";

NDMP_Backup_Set make_set(const std::string& uuid, int64_t seq, const std::string& incarnation,
                         const std::string& pool = "p1") {
  NDMP_Backup_Set set;
  set.uuid = uuid;
  set.activity_uuid = uuid;
  set.resource_uuid = "src1";
  set.minor_resource_id = "m1";
  set.incarnation = incarnation;
  set.subtype = seq == 1 ? "full" : "incremental";
  set.seq = seq;
  set.level = static_cast<int>(seq - 1);
  set.uri = "src1/m1/" + incarnation;
  set.size = 1000 * static_cast<uint64_t>(seq);
  set.storage_size = 600 * static_cast<uint64_t>(seq);
  set.vols = R"([{"vol":"/vol/a","bak":"x.)" + std::to_string(seq) + R"(.bak"}])";
  set.add_piece("x." + std::to_string(seq) + ".bak", set.size);
  set.add_storage(Backup_Set_Storage(pool, set.storage_size));
  return set;
}

class Catalog_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(tmp_.file("seed.json"))
        << R"({"access_keys": ["catalog-key"], "pools": [{"uuid": "p1", "url": "file:///p1"},
              {"uuid": "p2", "url": "file:///p2"}]})";
    server_.reset(new test::Product_Server_Process({"--db", tmp_.file("db"), "--seed", tmp_.file("seed.json")}));
    ASSERT_GT(server_->port(), 0);
    point_at(server_->port());
    Host_Manager::instance()->access_key(KEY);
  }
  void TearDown() override {
    Host_Manager::instance()->access_key("");
    point_at(8610);
  }
  static void point_at(int port) {
    WebSocket_Options::instance()->host("127.0.0.1");
    WebSocket_Options::instance()->port(static_cast<uint16_t>(port));
    WebSocket_Options::instance()->ssl(false);
    WebSocket_Options::instance()->ca_file("");
  }
  Value view(const std::string& name, const Object& params) {
    Catalog_Operator op(-1, 5);
    Value out;
    EXPECT_TRUE(op.get_view("ndmp", name, Value(params), out)) << op.error();
    return out;
  }

  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  std::unique_ptr<test::Product_Server_Process> server_;
};

// Three commits build the views: before any commit last_instance for m1 dumps as "{}", after them
// it names the highest seq, and the incarnation chain for each seq holds only the sets of that
// seq's incarnation.
TEST_F(Catalog_Test, CommittedSetsMakeTheViews) {
  Object params{{"minor_resource_id", Value("m1")}};
  // An empty object is how the view answers when no set is recorded for the minor resource; the
  // failure tests use the same "{}" check to prove nothing was stored.
  EXPECT_EQ(json_spirit::JSON_Dump(view("last_instance", params)).str(), "{}");

  Catalog_Operator op(-1, 5);
  // Committed in seq order; b3 opens incarnation B, so it becomes the last instance while a1 and
  // a2 stay together under A.
  for (const auto& set : {make_set("a1", 1, "A"), make_set("a2", 2, "A"), make_set("b3", 3, "B")})
    ASSERT_TRUE(op.commit(set, true)) << op.error();

  const Value last = view("last_instance", params);
  ASSERT_EQ(last.type(), json_spirit::obj_type);
  const Object& rec = last.get_obj();
  // Expected numbers follow make_set for seq 3: level 3 - 1 = 2, source size 1000 * 3 = 3000,
  // storage size 600 * 3 = 1800, and the pool comes from the single storage record.
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(rec, "seq"), 3);
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(rec, "level"), 2);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(rec, "uuid"), "b3");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(rec, "incarnation"), "B");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(rec, "uri"), "src1/m1/B");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(rec, "pool_uuid"), "p1");
  EXPECT_EQ(json_spirit::object_get_uint64_or_throw(rec, "source_size"), 3000u);
  EXPECT_EQ(json_spirit::object_get_uint64_or_throw(rec, "storage_size"), 1800u);
  // What the restore reads back: the volumes as an array, the pieces and storage.
  const Array& vols = json_spirit::object_get_array_or_throw(rec, "vols");
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(vols[0].get_obj(), "bak"), "x.3.bak");
  EXPECT_EQ(json_spirit::object_get_array_or_throw(rec, "pieces").size(), 1u);
  EXPECT_EQ(json_spirit::object_get_array_or_throw(rec, "storages").size(), 1u);

  // Each chain lists the sets a restore of that seq needs: seq 2 pulls in the full a1 before it,
  // while seq 3 starts incarnation B and stands alone.
  const struct {
    int64_t seq;
    std::vector<std::string> chain;
  } chains[] = {{1, {"a1"}}, {2, {"a1", "a2"}}, {3, {"b3"}}};
  for (const auto& c : chains) {
    SCOPED_TRACE(c.seq);
    const Value got = view("incarnations", Object{{"pool_uuid", Value("p1")},
                                                  {"minor_resource_id", Value("m1")},
                                                  {"seq", Value(c.seq)}});
    ASSERT_EQ(got.type(), json_spirit::array_type);
    std::vector<std::string> uuids;
    for (const Value& v : got.get_array()) uuids.push_back(json_spirit::object_get_str_or_throw(v.get_obj(), "uuid"));
    EXPECT_EQ(uuids, c.chain);
  }

  Value first;
  // read_first_catalog returns the first record of the restore-set query; an unknown uuid makes it
  // return false.
  ASSERT_TRUE(read_first_catalog("/k2/r/v2/sets/restore/sets?uuid=a2&module=ndmp&resource_uuid=src1", first, 10, -1));
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(first.get_obj(), "seq"), 2);
  EXPECT_FALSE(read_first_catalog("/k2/r/v2/sets/restore/sets?uuid=zz&module=ndmp&resource_uuid=src1", first, 10, -1));

  // 1 means the set is recorded in that pool and 0 means it is not, whether the pool is wrong or
  // the uuid unknown; an unreachable server gives a negative value instead.
  EXPECT_EQ(is_catalog_online("p1", "a1"), 1);
  EXPECT_EQ(is_catalog_online("p2", "a1"), 0);
  EXPECT_EQ(is_catalog_online("p1", "unknown"), 0);
}

// Every case must fail, leave an error text, return within 5 seconds and record nothing, not even
// part of a set.
TEST_F(Catalog_Test, FailedCommitsRecordNothing) {
  enum Setup { AS_IS, WRONG_KEY, SERVER_DOWN };
  const struct Case {
    const char* name;
    Setup setup;
    NDMP_Backup_Set set;
  } cases[] = {
      {"wrong access key", WRONG_KEY, make_set("c1", 1, "C")},
      {"server down", SERVER_DOWN, make_set("c1", 1, "C")},
      {"vols text that is no array", AS_IS,
       [] {
         NDMP_Backup_Set s = make_set("c1", 1, "C");
         s.vols = "{\"vol\":";
         return s;
       }()},
      {"no storage", AS_IS,
       [] {
         NDMP_Backup_Set s;
         s.uuid = "c1";
         s.minor_resource_id = "m1";
         s.seq = 1;
         s.vols = "[]";
         return s;
       }()},
      {"sequence number 0", AS_IS, make_set("c1", 0, "C")},
      {"no uuid", AS_IS, make_set("", 1, "C")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's key and address are set just for the commit and restored before the view is read,
    // so the check below always asks the real server with the right key.
    Host_Manager::instance()->access_key(c.setup == WRONG_KEY ? "other-key" : KEY);
    if (c.setup == SERVER_DOWN) point_at(test::closed_port());
    Catalog_Operator op(-1, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(op.commit(c.set, true));
    EXPECT_FALSE(op.error().empty());
    // Bounds the time a refused connection or a refused set may take, so a failing commit cannot
    // hang a job.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    point_at(server_->port());
    Host_Manager::instance()->access_key(KEY);
    EXPECT_EQ(json_spirit::JSON_Dump(view("last_instance", Object{{"minor_resource_id", Value("m1")}})).str(), "{}");
  }

  // Another set under a recorded uuid is refused; the same set again is not.
  Catalog_Operator op(-1, 5);
  // Committing the identical set twice succeeds both times, while the same uuid with a different
  // seq is refused and last_instance still reports seq 1.
  ASSERT_TRUE(op.commit(make_set("d1", 1, "D"), true));
  EXPECT_TRUE(op.commit(make_set("d1", 1, "D"), true));
  EXPECT_FALSE(op.commit(make_set("d1", 2, "D"), true));
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(
                view("last_instance", Object{{"minor_resource_id", Value("m1")}}).get_obj(), "seq"),
            1);
}

// A refused view must return false without writing to out, which keeps the "untouched" text; cases
// cover a name escaping the views, an empty name, parameters of the wrong shape, a missing seq and
// a seq with no set.
TEST_F(Catalog_Test, ViewsRefuseWhatCannotBeAsked) {
  Catalog_Operator op(-1, 1);
  Value out("untouched");
  const struct {
    const char* name;
    const char* view;
    Value params;
  } cases[] = {
      {"view name leaving the views", "../commit", Value(Object{})},
      {"empty view name", "", Value(Object{})},
      {"parameter that is an object", "last_instance", Value(Object{{"minor_resource_id", Value(Object{})}})},
      {"parameters that are no object", "last_instance", Value(Array{})},
      {"missing parameter", "incarnations", Value(Object{{"minor_resource_id", Value("m1")}})},
      {"unknown set", "incarnations",
       Value(Object{{"pool_uuid", Value("p1")}, {"minor_resource_id", Value("m1")}, {"seq", Value(7)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(op.get_view("ndmp", c.view, c.params, out));
    EXPECT_EQ(out.get_str(), "untouched");
  }
  // With the server unreachable the online check reports a negative value, distinct from the 0 of
  // an unknown set.
  point_at(test::closed_port());
  EXPECT_LT(is_catalog_online("p1", "a1"), 0);
}

// apply_upstream_settings applies all members or none: on any refusal the port and key keep their
// earlier values, the error is set, and it never contains the key read from the file.
TEST_F(Catalog_Test, UpstreamSettingsFile) {
  std::ofstream(tmp_.file("key")) << "file-key\n";
  std::ofstream(tmp_.file("two_keys")) << "k1\nk2\n";
  const struct {
    const char* name;
    std::string settings;
    bool applied;
  } cases[] = {
      {"all members", R"({"host": "192.0.2.1", "port": 8611, "ssl": true, "access_key_file": ")" + tmp_.file("key") + "\"}", true},
      {"no members", "{}", true},
      {"port out of range", R"({"port": 70000})", false},
      {"port as text", R"({"port": "8611"})", false},
      {"empty host", R"({"host": ""})", false},
      {"missing key file", R"({"access_key_file": ")" + tmp_.file("none") + "\"}", false},
      {"key file with two lines", R"({"access_key_file": ")" + tmp_.file("two_keys") + "\"}", false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Known values are set before each case so a change made by an earlier accepted case cannot
    // hide one made by a refused case.
    point_at(1234);
    Host_Manager::instance()->access_key("before");
    Value settings;
    ASSERT_TRUE(json_spirit::parse_json(c.settings, settings));
    std::string error;
    EXPECT_EQ(apply_upstream_settings(settings, *WebSocket_Options::instance(), error), c.applied) << error;
    if (!c.applied) {
      EXPECT_EQ(WebSocket_Options::instance()->port(), 1234);
      EXPECT_EQ(Host_Manager::instance()->access_key(), "before");
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find("file-key"), std::string::npos);
    }
  }
  // The loop only checks refusals; the first case is applied again here to see that every member
  // reached the options and the host manager.
  point_at(1234);
  Value all;
  ASSERT_TRUE(json_spirit::parse_json(cases[0].settings, all));
  std::string error;
  ASSERT_TRUE(apply_upstream_settings(all, *WebSocket_Options::instance(), error));
  EXPECT_EQ(WebSocket_Options::instance()->host(), "192.0.2.1");
  EXPECT_EQ(WebSocket_Options::instance()->port(), 8611);
  EXPECT_TRUE(WebSocket_Options::instance()->ssl());
  EXPECT_EQ(Host_Manager::instance()->access_key(), "file-key");
}

}  // namespace
