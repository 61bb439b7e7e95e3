// Backup jobs end to end: the job driver runs backup definitions against
// the real tapesrvd on port 10000 in a private network namespace, the test
// data service as the filer and the product-server stand-in, and the
// catalog, the pool and the job's folders are checked afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/job/backup_executor.h"
#include "ndmp/job/job_creator.h"
#include "ndmp/job/run_folder.h"
#include "platform/catalog/catalog_operator.h"
#include "platform/catalog/ndmp_backup_set.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/sha1_text.h"
#include "platform/storage/client_io.h"
#include "platform/storage/host_manager.h"
#include "platform/storage/uri_parser.h"
#include "platform/websvc/upstream_settings.h"
#include "platform/websvc/websocket_options.h"
#include "driver_run.h"
#include "job_fixture.h"
#include "product_server_process.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using test::Canned_Server;
using test::run_folders_in;
using test::can_connect;
using test::Driver_Run;
using test::post_kept_record;
using test::Proxy_Server;
using test::wait_until;

namespace fs = std::filesystem;
using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

const char* const ACCESS_KEY = "e2e-access-key";
const int WAIT_MS = 10000;
const uint64_t IMAGE_BYTES = (3 << 20) + 4321;
const uint32_t IMAGE_SEED = 7;
// The tape holds whole records: the image's tail is padded with zeros.
const uint64_t RECORD_BYTES = 65536;
const uint64_t TAPE_BYTES = (IMAGE_BYTES + RECORD_BYTES - 1) / RECORD_BYTES * RECORD_BYTES;
const char* const TMP_FOLDER = "/var/opt/brenvik/vellisk3/agent/tmp";
const char* const KEPT_FOLDER = "/var/opt/brenvik/vellisk3/agent/jobdata/kept";
const char* const DATED_FOLDER = "/var/opt/brenvik/vellisk3/agent/jobdata/dated";
const int DATA_START_BACKUP = 0x401;

test::Data_Service_Config filer(uint64_t reset_at, uint64_t stall_at = UINT64_MAX) {
  test::Data_Service_Config c;
  c.image.length = IMAGE_BYTES;
  c.image.seed = IMAGE_SEED;
  c.image.reset_at = reset_at;
  c.image.stall_at = stall_at;
  test::Data_Service_Fs vol0;
  vol0.logical_device = "/vol/vol0";
  vol0.status = "online";
  vol0.used_size = IMAGE_BYTES;
  test::Data_Service_Fs off;
  off.logical_device = "/vol/off";
  off.status = "offline";
  c.file_systems = {vol0, off};
  test::Data_Service_Butype dump;
  dump.name = "dump";
  c.backup_types = {dump};
  return c;
}

class Backup_Job_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    std::string why;
    ASSERT_TRUE(test::enter_private_netns(&why)) << why;

    const std::string root = tmp_.path();
    for (const char* folder : {"/pool", "/etc/opt/brenvik/vellisk3/agent/ndmp", "/etc/opt/brenvik/vellisk3/agent/key.d",
                               "/var/opt/brenvik/vellisk3/agent/tmp"})
      fs::create_directories(root + folder);
    std::ofstream(root + "/access_key") << ACCESS_KEY << "\n";
    std::ofstream(root + NDMA_SERVICE_CONFIG) << "";

    filer_.reset(new test::Ndmp_Data_Service(filer(UINT64_MAX)));
    resetting_filer_.reset(new test::Ndmp_Data_Service(filer(IMAGE_BYTES / 2)));
    stalling_filer_.reset(new test::Ndmp_Data_Service(filer(UINT64_MAX, IMAGE_BYTES / 2)));
    // A filer host of its own with a volume of the same path.
    test::Data_Service_Config second = filer(UINT64_MAX);
    second.address = "127.0.0.2";
    second_filer_.reset(new test::Ndmp_Data_Service(second));
    ASSERT_TRUE(filer_->start());
    ASSERT_TRUE(resetting_filer_->start());
    ASSERT_TRUE(stalling_filer_->start());
    ASSERT_TRUE(second_filer_->start());

    Object seed;
    seed["access_keys"] = Array{Value(ACCESS_KEY)};
    Object pool;
    pool["uuid"] = "p1";
    pool["url"] = "file://" + root + "/pool";
    Object pool2;
    pool2["uuid"] = "p2";
    pool2["url"] = "file://" + root + "/pool";
    seed["pools"] = Array{Value(pool), Value(pool2)};
    Array hosts;
    const struct {
      const char* uuid;
      int port;
      const char* address;
    } host_rows[] = {{"h1", filer_->port(), "127.0.0.1"},
                   {"h_reset", resetting_filer_->port(), "127.0.0.1"},
                   {"h_stall", stalling_filer_->port(), "127.0.0.1"},
                   {"h_down", test::closed_port(), "127.0.0.1"},
                   {"h2", second_filer_->port(), "127.0.0.2"}};
    for (const auto& h : host_rows) {
      Object host;
      host["uuid"] = h.uuid;
      host["protocol_version"] = 4;
      host["address"] = h.address;
      host["port"] = h.port;
      host["auth_type"] = "text";
      host["username"] = "ndmp";
      host["password"] = "secret";
      hosts.push_back(host);
    }
    seed["hosts"] = hosts;
    Array resources;
    const struct {
      const char* id;
      std::vector<std::string> entries;
    } resource_rows[] = {{"m1", {"/vol/vol0"}},
                         {"m2", {"/vol/vol0"}},
                         {"m_two", {"/vol/vol0", "/vol/off"}},
                         {"m_off", {"/vol/off"}},
                         {"m_missing", {"/vol/missing"}},
                         {"m_slash", {"/vol/vol0/"}},
                         {"m_case", {"/VOL/vol0"}}};
    for (const auto& r : resource_rows) {
      Object resource;
      resource["minor_resource_id"] = r.id;
      resource["name"] = std::string("name of ") + r.id;
      resource["backup_type"] = "dump";
      Array entries;
      for (const std::string& e : r.entries) entries.push_back(e);
      resource["entries"] = entries;
      resources.push_back(resource);
    }
    seed["resources"] = resources;
    ASSERT_TRUE(json_spirit::dump_json(tmp_.file("seed.json").c_str(), Value(seed)));
    server_.reset(new test::Product_Server_Process({"--db", tmp_.file("catalog.db"), "--seed", tmp_.file("seed.json")}));
    ASSERT_GT(server_->port(), 0);
    point_upstream_at(server_->port());

    std::ofstream(tmp_.file("tapesrvd.json"))
        << R"({"host": "127.0.0.1", "port": )" << server_->port() << R"(, "ssl": false})";
    tapesrvd_.reset(new test::Child({TAPESRVD, tmp_.file("tapesrvd.json"), tmp_.file("tapesrvd.pid")}));
    ASSERT_TRUE(tapesrvd_->started());
    ASSERT_TRUE(wait_until([] { return can_connect(NDMA_DAEMON_PORT); }, WAIT_MS)) << tapesrvd_->stderr_text();

    WebSocket_Options::instance()->host("127.0.0.1");
    WebSocket_Options::instance()->port(static_cast<uint16_t>(server_->port()));
    Host_Manager::instance()->access_key(ACCESS_KEY);
  }

  void TearDown() override {
    if (tapesrvd_) tapesrvd_->stop(SIGTERM, WAIT_MS);
    if (filer_) filer_->stop();
    if (resetting_filer_) resetting_filer_->stop();
    if (stalling_filer_) stalling_filer_->stop();
    if (second_filer_) second_filer_->stop();
  }

  // Where the driver's agent finds the product server.
  void point_upstream_at(int port) {
    std::ofstream(tmp_.path() + UPSTREAM_SETTINGS_FILE)
        << R"({"host": "127.0.0.1", "port": )" << port << R"(, "access_key_file": ")" << tmp_.file("access_key")
        << "\"}";
  }

  static std::string definition(const std::string& id, int subtype, const std::string& resource,
                                const std::string& host = "h1", const std::string& options_extra = "") {
    return R"({"id": ")" + id + R"(", "uid": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "type": 1, "subtype": )" +
           std::to_string(subtype) + R"(, "name": "nightly", "host_id": ")" + host +
           R"(", "agent": "agent-1", "max_seconds_retry": 3, "target": {"id": "p1", "device_id": ""},)"
           R"( "source": {"id": "src1", "minor_resource_id": ")" +
           resource + R"(", "minor_resource_name": "vol0"},)"
           R"( "options": {"tapesrvd_address": "127.0.0.1", "compression": "zstd")" +
           options_extra + "}}";
  }

  Driver_Run drive(const std::string& text, const std::vector<std::string>& extra = {}) {
    const std::string path = tmp_.file("definition.json");
    std::ofstream(path, std::ios::trunc) << text;
    return test::run_jobdriver(path, extra);
  }

  Object last_instance(const std::string& resource) {
    Catalog_Operator catalog(-1, 3);
    Value out;
    EXPECT_TRUE(catalog.get_view("ndmp", "last_instance", Value(Object{{"minor_resource_id", Value(resource)}}), out));
    return out.type() == json_spirit::obj_type ? out.get_obj() : Object();
  }

  // Files of the pool, without the storage's own temporaries.
  std::vector<std::string> pool_images() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path() + "/pool"))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), tmp_.path() + "/pool").string());
    return out;
  }

  std::string tmp_folder() const { return tmp_.path() + TMP_FOLDER; }

  // From here on the catalog refuses every new set; `*db` stays open.
  void refuse_new_sets(sqlite3** db) {
    ASSERT_EQ(sqlite3_open(tmp_.file("catalog.db").c_str(), db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(*db,
                           "CREATE TRIGGER refuse_sets BEFORE INSERT ON backup_sets"
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  static std::string definition_id(const std::string& text) {
    Value v;
    EXPECT_TRUE(json_spirit::parse_json(text, v));
    return v.type() == json_spirit::obj_type ? json_spirit::object_get_str_or_throw(v.get_obj(), "id") : "";
  }

  // The name of the first image of "/vol/vol0" with zstd.
  static std::string first_image() {
    return sha1_text("/vol/vol0") + ".1.bak.zst";
  }

  // Runs `text` in this process, the product server's calls going through
  // `proxy`; the run's events but its progress, which comes as the
  // notifier's timing allows.
  std::string run_here(const std::string& text, Proxy_Server& proxy, Job_Ptr& job) {
    NDMP_Job_Creator creator;
    EXPECT_EQ(creator.init(0, nullptr), 0);
    test::Recording_Sink sink;
    job = creator.create(test::definition_from(text));
    if (!job.get()) return "no job";
    job->report_sink(&sink);
    WebSocket_Options::instance()->port(static_cast<uint16_t>(proxy.port()));
    EXPECT_EQ(job->start_i(nullptr), 0);
    EXPECT_TRUE(job->wait_runs_completed(1, 60000));
    WebSocket_Options::instance()->port(static_cast<uint16_t>(server_->port()));
    job->report_sink(nullptr);
    return sink.joined("progress:");
  }

  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  test::Scoped_Env component_{"COMPONENT", "agent"};
  std::unique_ptr<test::Ndmp_Data_Service> filer_;
  std::unique_ptr<test::Ndmp_Data_Service> resetting_filer_;
  std::unique_ptr<test::Ndmp_Data_Service> stalling_filer_;
  std::unique_ptr<test::Ndmp_Data_Service> second_filer_;
  std::unique_ptr<test::Product_Server_Process> server_;
  std::unique_ptr<test::Child> tapesrvd_;
};

// The level, sequence number and chain of each run of one resource, in order.
// A cumulative backup sits right above the chain's full one, whatever the
// incrementals before it reached, and the incrementals after it go on from it.
TEST_F(Backup_Job_Test, LevelsSequencesAndIncarnations) {
  const struct Step {
    const char* name;
    int subtype;
    int level;
    int seq;
    bool new_chain;
    const char* subtype_text;
  } steps[] = {
      {"no earlier backup: full even when asked for incremental", 2, 0, 1, true, "full"},
      {"incremental after level 0", 2, 1, 2, false, "incremental"},
      {"incremental after level 1", 2, 2, 3, false, "incremental"},
      {"cumulative: the level above the full, in its chain", 3, 1, 4, false, "cumulative"},
      {"incremental after the cumulative", 2, 2, 5, false, "incremental"},
      {"full", 1, 0, 6, true, "full"},
      {"cumulative right after a full", 3, 1, 7, false, "cumulative"},
      {"a subtype no job has is a full backup", 7, 0, 8, true, "full"},
  };
  std::string chain;
  int run = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string id = "lv" + std::to_string(++run);
    const Driver_Run r = drive(definition(id, s.subtype, "m1"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.alerts.empty());
    const Object last = last_instance("m1");
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "seq"), s.seq);
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "level"), s.level);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "subtype"), s.subtype_text);
    const std::string incarnation = json_spirit::object_get_str_or_throw(last, "incarnation");
    if (s.new_chain) {
      EXPECT_EQ(incarnation, r.run);
      chain = incarnation;
    } else {
      EXPECT_EQ(incarnation, chain);
    }
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uri"), "src1/m1/" + incarnation);
    EXPECT_EQ(json_spirit::object_get_uint64_or_throw(last, "source_size"), TAPE_BYTES);
    // The description and summary are gone with the job's folder.
    EXPECT_FALSE(fs::exists(tmp_folder() + "/" + id));
    EXPECT_FALSE(fs::exists(tmp_.path() + KEPT_FOLDER));
  }
}

// After a level 9 the next incremental is a full backup; a last instance
// that is offline forces a full one whose sequence number goes on. Whether
// it is online is asked of the pool it sits in, which need not be the one
// this backup writes to (p1). A last instance whose chain does not reach a
// full backup (as a cumulative backup of an earlier release left it) cannot
// be built on either.
TEST_F(Backup_Job_Test, FullAfterLevelNineAndWhenTheLastInstanceIsOffline) {
  const struct Case {
    const char* name;
    int subtype;
    int level;
    const char* pool;  // of the last instance
    bool based;        // a full backup under the last instance in its chain
    int level_after;
    const char* subtype_after;
  } cases[] = {
      {"after level 3", 2, 3, "p1", true, 4, "incremental"},
      {"after level 9", 2, 9, "p1", true, 0, "full"},
      {"cumulative after level 9", 3, 9, "p1", true, 1, "cumulative"},
      {"last instance offline", 2, 2, "p_gone", true, 0, "full"},
      {"cumulative, last instance offline", 3, 2, "p_gone", true, 0, "full"},
      {"last instance online in another pool", 2, 2, "p2", true, 3, "incremental"},
      {"cumulative, last instance online in another pool", 3, 4, "p2", true, 1, "cumulative"},
      {"last instance in a chain without a full", 2, 2, "p1", false, 0, "full"},
      {"cumulative, last instance in a chain without a full", 3, 2, "p1", false, 0, "full"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string resource = "m2";
    ++n;
    const std::string incarnation = "chain-" + std::to_string(n);
    auto commit = [&](const std::string& uuid, int64_t seq, int level) {
      NDMP_Backup_Set set;
      set.uuid = uuid;
      set.resource_uuid = "src1";
      set.minor_resource_id = resource;
      set.incarnation = incarnation;
      set.uri = "src1/m2/" + incarnation;
      set.seq = seq;
      set.level = level;
      set.vols = "[]";
      // A set of a pool the server no longer has is offline.
      set.add_storage(Backup_Set_Storage(c.pool, 0));
      Catalog_Operator catalog(-1, 3);
      ASSERT_TRUE(catalog.commit(set, true)) << catalog.error();
    };
    if (c.based) commit("base-" + std::to_string(n), 10 * n - 1, 0);
    commit("earlier-" + std::to_string(n), 10 * n, c.level);

    const std::string id = "nine" + std::to_string(n);
    const Driver_Run r = drive(definition(id, c.subtype, resource));
    ASSERT_EQ(r.status, 0) << r.output;
    const Object last = last_instance(resource);
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "seq"), 10 * n + 1);
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "level"), c.level_after);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "subtype"), c.subtype_after);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "incarnation"), c.level_after == 0 ? r.run : incarnation);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), r.run);
  }
}

TEST_F(Backup_Job_Test, EachFailureRaisesItsAlert) {
  std::string many_env, too_many_env;
  for (int i = 0; i < 1021; ++i) {
    const std::string pair = R"("V)" + std::to_string(i) + R"(": "x")";
    if (i < 1020) many_env += (many_env.empty() ? "" : ", ") + pair;
    too_many_env += (too_many_env.empty() ? "" : ", ") + pair;
  }
  const std::string last = R"({"seq": 4, "level": 1, "uuid": "u4", "incarnation": "i", "uri": "src1/m1/i", "pool_uuid": "p1"})";
  const struct Case {
    const char* name;
    std::string definition;
    std::map<std::string, std::pair<int, std::string>> canned;  // empty: the stand-in
    std::vector<std::string> alerts;
    int status;
  } cases[] = {
      {"unknown resource: no rows", definition("a1", 1, "m_unknown"), {}, {"13"}, 1},
      {"resource with two volumes", definition("a2", 1, "m_two"), {}, {"13"}, 1},
      {"two rows",
       definition("a3", 1, "m1"),
       {{"/k2/r/resources/minor", {200, R"({"rows": [{"extended_attrs": {}}, {"extended_attrs": {}}]})"}}},
       {"1"},
       1},
      {"no extended_attrs",
       definition("a4", 1, "m1"),
       {{"/k2/r/resources/minor", {200, R"({"rows": [{}]})"}}, {"/k2/r/v2/sets/views/last_instance", {200, "{}"}}},
       {"13"},
       1},
      {"entries not an array",
       definition("a5", 1, "m1"),
       {{"/k2/r/resources/minor", {200, R"({"rows": [{"extended_attrs": {"backup_type": "dump", "entries": "x"}}]})"}}},
       {"1"},
       1},
      {"last instance lacks its keys",
       definition("a6", 1, "m1"),
       {{"/k2/r/resources/minor", {200, R"({"rows": [{"extended_attrs": {"backup_type": "dump", "entries": ["/vol/vol0"]}}]})"}},
        {"/k2/r/v2/sets/views/last_instance", {200, R"({"seq": 4})"}}},
       {"2"},
       1},
      {"online check failing",
       definition("a7", 2, "m1"),
       {{"/k2/r/resources/minor", {200, R"({"rows": [{"extended_attrs": {"backup_type": "dump", "entries": ["/vol/vol0"]}}]})"}},
        {"/k2/r/v2/sets/views/last_instance", {200, last}},
        {"/k2/r/v2/sets/online", {500, "{}"}}},
       {"2"},
       1},
      {"chain of the last instance not told",
       definition("a18", 2, "m1"),
       {{"/k2/r/resources/minor", {200, R"({"rows": [{"extended_attrs": {"backup_type": "dump", "entries": ["/vol/vol0"]}}]})"}},
        {"/k2/r/v2/sets/views/last_instance", {200, last}},
        {"/k2/r/v2/sets/online", {200, R"({"online": true})"}},
        {"/k2/r/v2/sets/views/incarnations", {500, "{}"}}},
       {"2"},
       1},
      {"unknown filer host", definition("a8", 1, "m1", "h_unknown"), {}, {"3"}, 1},
      {"1025 environment entries", definition("a9", 1, "m1", "h1", R"(, "env": {)" + too_many_env + "}"), {}, {"6"}, 1},
      {"definition id that is not one name", definition("../a10", 1, "m1"), {}, {"5"}, 1},
      {"filer unreachable", definition("a11", 1, "m1", "h_down"), {}, {"7"}, 1},
      {"volume offline", definition("a12", 1, "m_off"), {}, {"9"}, 1},
      {"volume missing", definition("a13", 1, "m_missing"), {}, {"10"}, 1},
      {"volume named with a trailing separator", definition("a16", 1, "m_slash"), {}, {"10"}, 1},
      {"volume named in other letters", definition("a17", 1, "m_case"), {}, {"10"}, 1},
      {"filer resets mid-stream", definition("a14", 1, "m1", "h_reset"), {}, {"11"}, 1},
      {"1024 environment entries pass", definition("a15", 1, "m1", "h1", R"(, "env": {)" + many_env + "}"), {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Canned_Server> canned;
    if (!c.canned.empty()) {
      canned.reset(new Canned_Server(c.canned));
      point_upstream_at(canned->port());
    }
    const std::vector<std::string> images_before = pool_images();
    const Object last_before = last_instance("m1");
    // What a run of the definition that was killed left behind.
    const std::string id = definition_id(c.definition);
    if (id.find('/') == std::string::npos) {
      fs::create_directories(tmp_folder() + "/" + id);
      std::ofstream(tmp_folder() + "/" + id + "/stale.json") << "{}";
    }
    const Driver_Run r = drive(c.definition);
    point_upstream_at(server_->port());
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.alerts, c.alerts) << r.output;
    if (c.status != 0) {
      // No record, no visible image, no folder of the run left.
      EXPECT_EQ(json_spirit::JSON_Dump(Value(last_instance("m1"))).str(), json_spirit::JSON_Dump(Value(last_before)).str());
      EXPECT_EQ(pool_images(), images_before);
      EXPECT_FALSE(fs::exists(tmp_.path() + "/pool/src1/m1/" + r.run));
    }
    EXPECT_TRUE(fs::is_empty(tmp_folder())) << fs::begin(fs::directory_iterator(tmp_folder()))->path();
  }
}

// A compression method the definition names but the system does not know
// fails the run before the filer is asked anything: the image would
// otherwise be stored uncompressed. The alert names the method.
TEST_F(Backup_Job_Test, UnknownCompressionIsRefusedBeforeTheSession) {
  std::string text = definition("lz", 1, "m1");
  text.replace(text.find("\"zstd\""), 6, "\"lz4\"");
  const Driver_Run r = drive(text);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.alerts, std::vector<std::string>{"5"}) << r.output;
  EXPECT_NE(r.output.find(R"("params":["lz4"])"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Unknown compression method \"lz4\""), std::string::npos) << r.output;
  EXPECT_EQ(filer_->connections_accepted(), 0);
  EXPECT_TRUE(last_instance("m1").empty());
  EXPECT_TRUE(pool_images().empty());
}

// The image of a backup reads back through the storage client byte for
// byte; the access key reached the product server with every call.
TEST_F(Backup_Job_Test, ImageReadsBackByteForByte) {
  const time_t before = time(nullptr);
  const Driver_Run r =
      drive(definition("img", 1, "m1", "h1", R"(, "env": {"LEVEL": "7", "FILESYSTEM": "/vol/other", "EXTRA": "x"})"));
  ASSERT_EQ(r.status, 0) << r.output;
  // The run's own entries win over the options'.
  test::Data_Service_Outcome outcome;
  ASSERT_TRUE(filer_->wait_for_halt(&outcome, WAIT_MS));
  std::map<std::string, std::string> env(outcome.env.begin(), outcome.env.end());
  EXPECT_EQ(env["LEVEL"], "0");
  EXPECT_EQ(env["FILESYSTEM"], "/vol/vol0");
  EXPECT_EQ(env["EXTRA"], "x");
  EXPECT_EQ(env["UPDATE"], "y");
  EXPECT_EQ(env["PATHNAME_SEPARATOR"], "/");
  const Object last = last_instance("m1");
  // The record carries when the run began.
  for (const char* key : {"start_time", "backup_start_time"}) {
    int64_t started = 0;
    EXPECT_TRUE(json_spirit::object_get(last, key, started)) << key;
    EXPECT_GE(started, static_cast<int64_t>(before)) << key;
    EXPECT_LE(started, static_cast<int64_t>(time(nullptr))) << key;
  }
  const Array& vols = json_spirit::object_get_array_or_throw(last, "vols");
  ASSERT_EQ(vols.size(), 1u);
  const std::string bak = json_spirit::object_get_str_or_throw(vols[0].get_obj(), "bak");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(vols[0].get_obj(), "vol"), "/vol/vol0");
  // SHA-1 of "/vol/vol0", the sequence number and the compression's suffix.
  EXPECT_EQ(bak.substr(0, 40).size(), 40u);
  EXPECT_EQ(bak.substr(40), ".1.bak.zst");

  URI uri;
  Client_IO_Ex io;
  Client_IO_Base::Options options;
  ASSERT_TRUE(URI_Parser::parse("file://" + tmp_.path() + "/pool", uri));
  ASSERT_TRUE(io.connect(uri, options));
  ASSERT_TRUE(io.open(json_spirit::object_get_str_or_throw(last, "uri") + "/" + bak, Client_IO_Base::OPEN_READ, 0, 0))
      << io.error();
  const test::Image_Pattern pattern(IMAGE_SEED);
  std::vector<unsigned char> buf(65536);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t n = io.read(buf.data(), buf.size());
    ASSERT_GE(n, 0) << io.error();
    if (n == 0) break;
    const size_t image_part = offset >= IMAGE_BYTES ? 0 : static_cast<size_t>(std::min<uint64_t>(n, IMAGE_BYTES - offset));
    ASSERT_TRUE(pattern.matches(offset, buf.data(), image_part)) << "at " << offset;
    for (size_t i = image_part; i < static_cast<size_t>(n); ++i) ASSERT_EQ(buf[i], 0) << "padding at " << offset + i;
    offset += static_cast<uint64_t>(n);
  }
  EXPECT_EQ(offset, TAPE_BYTES);
  EXPECT_TRUE(io.close());
  EXPECT_EQ(json_spirit::object_get_uint64_or_throw(last, "storage_size"),
            json_spirit::object_get_uint64_or_throw(
                json_spirit::object_get_array_or_throw(last, "storages")[0].get_obj(), "size"));

  // A run without the accepted key gets nothing from the product server.
  std::ofstream(tmp_.file("access_key"), std::ios::trunc) << "not-the-key\n";
  const Driver_Run refused = drive(definition("img2", 1, "m1"));
  EXPECT_EQ(refused.alerts, std::vector<std::string>{"1"}) << refused.output;
}

// A filer that stops streaming but keeps its operation active would hold
// the run for ever: a cancel aborts the session, and nothing is committed.
TEST_F(Backup_Job_Test, CancelAbortsARunningSession) {
  const Driver_Run run = drive(definition("def-stall", 1, "m1", "h_stall"), {"-x", "1500"});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_TRUE(run.alerts.empty()) << run.output;
  EXPECT_TRUE(last_instance("m1").empty());
  EXPECT_TRUE(pool_images().empty());
}

// Two definition files that share an id, for resources of volumes of one
// path on two filers, run at once, their commits held until both came:
// each run has its own description and the summary of its own image, in a
// folder of its own, and each set records its own resource's image.
TEST_F(Backup_Job_Test, RunsThatShareADefinitionIdKeepTheirOwnFiles) {
  std::mutex lock;
  std::condition_variable came;
  int commits = 0;
  // What each run's folder held while both commits were held: its
  // description's and its summary's subdir, by name.
  std::vector<std::map<std::string, std::string>> held;
  Proxy_Server proxy(
      server_->port(),
      {{"/k2/r/v2/sets/commit", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
          {
            std::unique_lock<std::mutex> guard(lock);
            ++commits;
            came.notify_all();
            came.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return commits >= 2; });
            if (held.empty() && commits >= 2)
              for (const std::string& run : run_folders_in(tmp_folder() + "/shared")) {
                std::map<std::string, std::string> files;
                for (const auto& e : fs::directory_iterator(run)) {
                  Value v;
                  const std::string name = e.path().filename().string();
                  if (name[0] != '.' && json_spirit::load_json(e.path().c_str(), v) && v.type() == json_spirit::obj_type)
                    files[fs::path(name).extension().string()] = json_spirit::object_get_str_or_throw(v.get_obj(), "subdir");
                }
                held.push_back(files);
              }
          }
          self.forward(req, res);
        }}});
  point_upstream_at(proxy.port());
  const std::string resources[] = {"m1", "m2"};
  const std::string hosts[] = {"h1", "h2"};
  Driver_Run runs[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    const std::string path = tmp_.file("shared-" + resources[i] + ".json");
    std::ofstream(path) << definition("shared", 1, resources[i], hosts[i]);
    threads.emplace_back([&runs, i, path] { runs[i] = test::run_jobdriver(path); });
  }
  for (std::thread& t : threads) t.join();
  point_upstream_at(server_->port());

  ASSERT_EQ(held.size(), 2u);
  std::set<std::string> chains;
  for (const auto& files : held) {
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(".json"), files.at(".sum"));
    chains.insert(files.at(".json"));
  }
  EXPECT_EQ(chains, (std::set<std::string>{"src1/m1/" + runs[0].run, "src1/m2/" + runs[1].run}));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(resources[i]);
    EXPECT_EQ(runs[i].status, 0) << runs[i].output;
    const Object last = last_instance(resources[i]);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uri"), "src1/" + resources[i] + "/" + runs[i].run);
    EXPECT_EQ(json_spirit::object_get_uint64_or_throw(last, "size"), TAPE_BYTES);
  }
  std::vector<std::string> images = pool_images();
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::string>{"src1/m1/" + runs[0].run + "/" + first_image(),
                                              "src1/m2/" + runs[1].run + "/" + first_image()}));
  EXPECT_FALSE(fs::exists(tmp_folder() + "/shared"));
}

// A commit the catalog refuses for good keeps the record it would have sent
// and the summaries out of the temporary folder's removal, in a folder named
// by the run, and says where.
TEST_F(Backup_Job_Test, FailedCommitKeepsTheSetForALaterCommit) {
  // The catalog refuses every new set from here on.
  sqlite3* db = nullptr;
  ASSERT_NO_FATAL_FAILURE(refuse_new_sets(&db));

  // A folder of another definition is not touched by the run.
  fs::create_directories(tmp_folder() + "/other-def");
  std::ofstream(tmp_folder() + "/other-def/file") << "x";

  const Driver_Run r = drive(definition("keep", 1, "m1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.alerts, std::vector<std::string>{"common:45"}) << r.output;
  EXPECT_TRUE(last_instance("m1").empty());
  const std::string kept = tmp_.path() + KEPT_FOLDER + "/" + r.run;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kept)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], first_image() + ".sum");
  EXPECT_EQ(names[1], "backup_set.json");
  EXPECT_FALSE(fs::exists(tmp_folder() + "/keep"));
  EXPECT_TRUE(fs::exists(tmp_folder() + "/other-def/file"));
  EXPECT_NE(r.output.find("kept in " + kept), std::string::npos) << r.output;
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  uint64_t size = 0, storage = 0;
  std::string why;
  ASSERT_TRUE(NDMP_Backup_Executor::extract_size_from_summary(
      kept + "/" + names[0], ndmp::Summary_Owner{"p1", "src1/m1/" + r.run, first_image()}, TAPE_BYTES, size, storage,
      why))
      << why;
  EXPECT_EQ(size, TAPE_BYTES);
  // The image stays for the commit that the kept record still allows.
  EXPECT_EQ(pool_images().size(), 1u);

  // Once the catalog takes sets again, the kept record posted to the
  // commit route as it stands is the whole set.
  EXPECT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse_sets", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string answer;
  ASSERT_EQ(post_kept_record(server_->port(), ACCESS_KEY, kept + "/backup_set.json", answer), 200) << answer;
  const Object last = last_instance("m1");
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), r.run);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uri"), "src1/m1/" + r.run);
  EXPECT_EQ(json_spirit::object_get_uint64_or_throw(last, "size"), TAPE_BYTES);
  EXPECT_EQ(json_spirit::object_get_uint64_or_throw(last, "storage_size"), storage);
  const Array& vols = json_spirit::object_get_array_or_throw(last, "vols");
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(vols[0].get_obj(), "bak"), first_image());
  EXPECT_EQ(pool_images(), std::vector<std::string>{"src1/m1/" + r.run + "/" + first_image()});
}

// An incremental whose commit failed for good keeps its image for the kept
// record. The numbers that image and record hold are never taken again:
// the next backup, of either kind, takes the next free one and leaves the
// kept set's image alone, whether the record is still kept or only the
// image is left (a driver killed before its commit). The filer dated the
// lost run's level: an incremental after it takes no higher level, and a
// full one when only the image tells of it.
TEST_F(Backup_Job_Test, ANumberHeldIsNeverTakenAgain) {
  const struct Case {
    const char* name;
    bool record_kept;
    int subtype;
    int level;
  } cases[] = {{"incremental after a kept set", true, 2, 1},
               {"full after a kept set", true, 1, 0},
               {"incremental after a leftover image of no known level: a full", false, 2, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string resource = "m1";
    {
      // Each case starts with nothing backed up.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(tmp_.file("catalog.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DELETE FROM backup_sets", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
      fs::remove_all(tmp_.path() + "/pool");
      fs::create_directories(tmp_.path() + "/pool");
      fs::remove_all(tmp_.path() + KEPT_FOLDER);
    }
    const std::string tag = std::to_string(++n);
    ASSERT_EQ(drive(definition("full" + tag, 1, resource)).status, 0);
    sqlite3* db = nullptr;
    ASSERT_NO_FATAL_FAILURE(refuse_new_sets(&db));
    const Driver_Run kept = drive(definition("kept" + tag, 2, resource));
    EXPECT_EQ(kept.status, 1) << kept.output;
    EXPECT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse_sets", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    if (!c.record_kept) fs::remove_all(tmp_.path() + KEPT_FOLDER);
    const std::vector<std::string> images = pool_images();
    ASSERT_EQ(images.size(), 2u);

    const Driver_Run next = drive(definition("next" + tag, c.subtype, resource));
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_TRUE(next.alerts.empty()) << next.output;
    const Object last = last_instance(resource);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), next.run);
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "seq"), 3);
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(last, "level"), c.level);
    std::vector<std::string> after = pool_images();
    EXPECT_EQ(after.size(), 3u);
    for (const std::string& image : images) EXPECT_NE(std::find(after.begin(), after.end(), image), after.end());
  }
}

// A name that a writer outside this host's runs took between the run's
// choice and its TAPE_OPEN: the tape server refuses it, the alert says
// why, and the run removes nothing.
TEST_F(Backup_Job_Test, ARefusedTapeIsToldAndRemovesNothing) {
  const Driver_Run full = drive(definition("taken-full", 1, "m1"));
  ASSERT_EQ(full.status, 0) << full.output;
  const std::string chain = tmp_.path() + "/pool/src1/m1/" + full.run + "/";
  std::string taken = first_image();
  taken.replace(taken.find(".1.bak"), 6, ".2.bak");
  int lookups = 0;
  // The second pool lookup comes once the name is chosen.
  Proxy_Server proxy(server_->port(),
                     {{"/k2/r/storage/pools/info", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                         if (++lookups == 2) fs::copy_file(chain + first_image(), chain + taken);
                         self.forward(req, res);
                       }}});
  point_upstream_at(proxy.port());
  const Driver_Run r = drive(definition("taken", 2, "m1"));
  point_upstream_at(server_->port());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.alerts, std::vector<std::string>{"11"}) << r.output;
  EXPECT_NE(r.output.find(R"("params":["the tape server refused TAPE_OPEN: NDMP9_WRITE_PROTECT_ERR)"), std::string::npos)
      << r.output;
  EXPECT_TRUE(fs::exists(chain + taken));
  EXPECT_TRUE(fs::exists(chain + first_image()));
}

// A tape server that cannot put the summary in place (a folder stands
// where it goes) fails its tape close before the image is published: the
// run fails and leaves neither the image nor its folder in the pool.
TEST_F(Backup_Job_Test, TapeCloseFailureLeavesNoImage) {
  // Set while the run asks for the filer, after it took its folder.
  Proxy_Server proxy(server_->port(), {{"/k2/r/ndmp/host", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                                          for (const std::string& run : run_folders_in(tmp_folder() + "/no-sum"))
                                            fs::create_directories(run + "/" + first_image() + ".sum/in-the-way");
                                          self.forward(req, res);
                                        }}});
  point_upstream_at(proxy.port());
  const Driver_Run r = drive(definition("no-sum", 1, "m1"));
  point_upstream_at(server_->port());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.alerts, std::vector<std::string>{"11"}) << r.output;
  // The session itself failed, not only the reading of the summary.
  EXPECT_NE(r.output.find("the tape did not close"), std::string::npos) << r.output;
  EXPECT_TRUE(last_instance("m1").empty());
  EXPECT_TRUE(pool_images().empty());
  EXPECT_FALSE(fs::exists(tmp_.path() + "/pool/src1/m1/" + r.run));
  EXPECT_FALSE(fs::exists(tmp_folder() + "/no-sum"));
}

// What the level choice and the note need of the pool and the job data
// fails before the filer's backup starts: the alert says which, and
// nothing is left in the pool or the catalog.
TEST_F(Backup_Job_Test, PoolAndJobDataFailuresRaiseTheirOwnAlerts) {
  enum Fault { POOL_REFUSED, NOTES_UNREADABLE, NOTE_UNWRITABLE };
  const struct Case {
    const char* name;
    Fault fault;
    std::string alert;
    std::string said;  // in the alert's params or the log
  } cases[] = {
      {"the pool cannot be listed", POOL_REFUSED, "17", "p1"},
      {"the folder of notes cannot be read", NOTES_UNREADABLE, "19", "jobdata/dated"},
      {"the note cannot be written", NOTE_UNWRITABLE, "18", "jobdata/dated"},
  };
  const std::string dated = tmp_.path() + DATED_FOLDER;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dated);
    if (c.fault == NOTES_UNREADABLE) {
      fs::create_directories(fs::path(dated).parent_path());
      std::ofstream(dated) << "";
    }
    int lookups = 0;
    // The pool's first lookup is the listing's, the second the tape's,
    // after the level is chosen and before the note is written.
    Proxy_Server proxy(server_->port(),
                       {{"/k2/r/storage/pools/info",
                         [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                           ++lookups;
                           if (c.fault == POOL_REFUSED) {
                             res.status = 404;
                             return;
                           }
                           if (c.fault == NOTE_UNWRITABLE && lookups == 2) {
                             fs::remove_all(dated);
                             std::ofstream(dated) << "";
                           }
                           self.forward(req, res);
                         }}});
    point_upstream_at(proxy.port());
    const Driver_Run r = drive(definition("faulty", 1, "m1"));
    point_upstream_at(server_->port());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.alerts, std::vector<std::string>{c.alert}) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_TRUE(last_instance("m1").empty());
    EXPECT_TRUE(pool_images().empty());
  }
  fs::remove_all(dated);
}

// A commit the server fails is tried again; one the server stored before
// failing is found by its uuid. Either way the run succeeded.
TEST_F(Backup_Job_Test, CommitServerErrorsRetriedAndLookedUp) {
  const struct Case {
    const char* name;
    bool stores;  // the server stores the set and still answers 500
  } cases[] = {{"500 once", false}, {"stored, then 500 every time", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int commits = 0;
    Proxy_Server proxy(server_->port(),
                       {{"/k2/r/v2/sets/commit", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                           if (++commits == 1 && !c.stores) {
                             res.status = 500;
                             res.set_content("{}", "application/json");
                             return;
                           }
                           self.forward(req, res);
                           if (c.stores) res.status = 500;
                         }}});
    point_upstream_at(proxy.port());
    const Driver_Run r = drive(definition("retry" + std::to_string(++n), 1, "m1"));
    point_upstream_at(server_->port());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.alerts.empty()) << r.output;
    EXPECT_GE(commits, 2);
    const Object last = last_instance("m1");
    EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), r.run);
    const std::string bak = json_spirit::object_get_str_or_throw(
        json_spirit::object_get_array_or_throw(last, "vols").at(0).get_obj(), "bak");
    EXPECT_TRUE(fs::exists(tmp_.path() + "/pool/src1/m1/" + r.run + "/" + bak));
    EXPECT_FALSE(fs::exists(tmp_.path() + KEPT_FOLDER));
  }
}

// A lookup that answers with a row of another set does not make a failed
// commit a success: the run fails and keeps its set for a later commit.
TEST_F(Backup_Job_Test, ALookupAnsweringAnotherSetIsNoCommit) {
  auto answer = [](int status, const char* body) {
    return [status, body](Proxy_Server&, const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  };
  Proxy_Server proxy(server_->port(),
                     {{"/k2/r/v2/sets/commit", answer(500, "{}")},
                      {"/k2/r/v2/sets/restore/sets", answer(200, R"({"total": 1, "rows": [{"uuid": "another-set"}]})")}});
  point_upstream_at(proxy.port());
  const Driver_Run r = drive(definition("lookup-other", 1, "m1"));
  point_upstream_at(server_->port());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.alerts, std::vector<std::string>{"common:45"}) << r.output;
  EXPECT_TRUE(fs::exists(tmp_.path() + KEPT_FOLDER + "/" + r.run + "/backup_set.json")) << r.output;
}

// A cancel before the session starts nothing on the filer and leaves
// nothing; one that arrives once the commit is sent no longer cancels.
TEST_F(Backup_Job_Test, CancelBeforeTheSessionAndDuringTheCommit) {
  const struct Case {
    const char* name;
    const char* path;  // asked while the cancel comes
    const char* outcome;
  } cases[] = {{"while the run asks for the filer", "/k2/r/ndmp/host", "canceled"},
               {"while the commit is in flight", "/k2/r/v2/sets/commit", "success"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job_Ptr job;
    Proxy_Server proxy(server_->port(), {{c.path, [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                                            job->abort_i(nullptr);
                                            self.forward(req, res);
                                          }}});
    const size_t before = filer_->requests().size();
    const std::string events = run_here(definition("cancel" + std::to_string(++n), 1, "m1"), proxy, job);
    EXPECT_EQ(events, std::string("start ") + c.outcome) << events;
    const auto requests = filer_->requests();
    int starts = 0;
    for (size_t i = before; i < requests.size(); ++i) starts += requests[i].message == DATA_START_BACKUP;
    EXPECT_EQ(starts, c.outcome == std::string("success") ? 1 : 0);
    const Object last = last_instance("m1");
    if (c.outcome == std::string("success")) {
      EXPECT_EQ(json_spirit::object_get_str_or_throw(last, "uuid"), job->run_id());
    } else {
      EXPECT_TRUE(last.empty());
      EXPECT_TRUE(pool_images().empty());
    }
    EXPECT_TRUE(fs::is_empty(tmp_folder()));
  }
}

// A run that has not ended at the driver's deadline leaves none of its
// temporary files: canceled there, it goes out through its own cleanup,
// lock file included; one that cannot be canceled any more (its commit
// sent, the server failing it and the run retrying) is not waited for past
// a bound, and the driver removes its folder, keeping the lock file while
// the run may still work. Either way a later run of the volume goes on at
// once.
TEST_F(Backup_Job_Test, ARunStoppedAtItsDeadlineLeavesNoTemporaryFiles) {
  const struct Case {
    const char* name;
    const char* host;
    bool commit_fails;
    const char* said;  // by the driver or the run
    size_t lock_files;  // left: the resource's and the filer volume's
  } cases[] = {
      {"the filer stops streaming: canceled at the deadline", "h_stall", false, R"("event":"canceled")", 0},
      {"the commit is retried past the deadline", "h1", true, "the run did not unwind within", 2},
  };
  const std::string locks = tmp_.path() + "/var/opt/brenvik/vellisk3/agent/jobdata/locks";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> commits(0);
    Proxy_Server proxy(server_->port(),
                       {{"/k2/r/v2/sets/commit", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                           ++commits;
                           if (!c.commit_fails) return self.forward(req, res);
                           res.status = 503;
                           res.set_content("{}", "application/json");
                         }}});
    point_upstream_at(proxy.port());
    const std::string id = "deadline" + std::to_string(++n);
    std::string text = definition(id, 1, "m1", c.host);
    text.replace(text.find(R"("max_seconds_retry": 3)"), 22, R"("max_seconds_retry": 60)");
    const auto start = std::chrono::steady_clock::now();
    const Driver_Run r = drive(text, {"-t", "5"});
    point_upstream_at(server_->port());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_EQ(commits > 0, c.commit_fails);
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(tmp_folder() + "/" + id)) << r.output;
    EXPECT_TRUE(fs::is_empty(tmp_folder()));
    const size_t lock_files = fs::exists(locks) ? static_cast<size_t>(std::distance(fs::directory_iterator(locks),
                                                                                   fs::directory_iterator()))
                                                : 0;
    EXPECT_EQ(lock_files, c.lock_files);

    const Driver_Run later = drive(definition("after-" + id, 1, "m1"));
    EXPECT_EQ(later.status, 0) << later.output;
    EXPECT_EQ(later.output.find("is locked by another run"), std::string::npos) << later.output;
  }
}

// The executor with a volume and its run's folder, as its first steps
// leave it.
class Description_Executor : public NDMP_Backup_Executor {
 public:
  explicit Description_Executor(Job& job) : NDMP_Backup_Executor(job) {}
  void volume(const std::string& path) { entries_.push_back(path); }
  void run_folder(const std::string& path) { run_folder_ = path; }
  const std::string& device() const { return tape_device_; }
};

// The definition's folder and the run's get exactly 0750 whatever the
// umask or a folder left behind, and the description file 0640 with what
// tapesrvd needs, its run among it.
TEST_F(Backup_Job_Test, DescriptionFileAndItsFolder) {
  const struct Case {
    const char* name;
    mode_t umask;
    int left_behind;  // mode of a folder there before; 0: none
  } cases[] = {{"fresh, umask 022", 022, 0}, {"fresh, umask 077", 077, 0}, {"left with mode 0777", 022, 0777}};
  const std::string folder = tmp_folder() + "/desc-def";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    if (c.left_behind) {
      fs::create_directory(folder);
      chmod(folder.c_str(), static_cast<mode_t>(c.left_behind));
    }
    Job_Definition_Ptr def = test::definition_from(definition("desc-def", 1, "m1"));
    ASSERT_TRUE(def.get());
    Job_Ptr job(new Job(def));
    job->set_job_thread();
    Description_Executor executor(*job);
    executor.volume("/vol/vol0");
    const mode_t old = umask(c.umask);
    ndmp::Run_Folder run_folder;
    const bool taken = run_folder.take("desc-def", job->run_id());
    executor.run_folder(run_folder.path());
    const bool written = taken && executor.set_tape_device("/vol/vol0");
    umask(old);
    ASSERT_TRUE(written);
    const std::string run = folder + "/" + job->run_id();
    for (const std::string& made : {folder, run}) {
      struct stat st;
      ASSERT_EQ(stat(made.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u) << made;
    }
    struct stat st;
    ASSERT_EQ(stat(executor.device().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fs::path(executor.device()).parent_path(), fs::path(run));
    Value description;
    ASSERT_TRUE(json_spirit::load_json(executor.device().c_str(), description));
    const Object& d = description.get_obj();
    EXPECT_EQ(json_spirit::object_get_str_or_throw(d, "pool_uuid"), "p1");
    EXPECT_EQ(json_spirit::object_get_str_or_throw(d, "subdir"), "src1/m1/" + job->run_id());
    EXPECT_EQ(json_spirit::object_get_str_or_throw(d, "definition_uuid"), "desc-def");
    EXPECT_EQ(json_spirit::object_get_str_or_throw(d, "run_uuid"), job->run_id());
    EXPECT_EQ(json_spirit::object_get_str_or_throw(d, "access_key"), ACCESS_KEY);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(d, "name") + ".json", fs::path(executor.device()).filename().string());
    EXPECT_TRUE(json_spirit::object_get_obj(d, "mounted_devices"));
  }
}

}  // namespace
