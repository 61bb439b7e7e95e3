/*
 * Builds the environment for restore tests that run the job driver as a separate process against
 * real services. SetUp enters a private network namespace (root only), lays out a temporary root
 * with config folders and an access key, and creates pool "p1". Tests then add simulated NDMP data
 * services with add_filer, and only afterwards call start_services, which seeds a product server
 * with keys, pools, hosts pointing at those filers' ports and two resources on one volume, then
 * starts tapesrvd against that server. drive and its wrappers write a definition file and run the
 * job driver; catalog helpers commit sets, read views and run raw SQL on the server's database.
 */
#include "restore_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ndmp/agent/ndma_comm_session.h"
#include "platform/catalog/catalog_operator.h"
#include "platform/catalog/ndmp_backup_set.h"
#include "platform/json_value/json_writer.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/upstream_settings.h"
#include "platform/websvc/websocket_options.h"
#include "support/netns.h"

namespace test {

namespace fs = std::filesystem;
using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

Data_Service_Image image(uint64_t length, uint32_t seed) {
  Data_Service_Image i;
  i.length = length;
  i.seed = seed;
  return i;
}

// One online volume with FULL_BYTES used and one offline file system, and "dump" as the only
// backup type, so tests can check that only the online volume is backed up.
Data_Service_Config filer(int version) {
  Data_Service_Config c;
  c.highest_version = version;
  Data_Service_Fs vol0;
  vol0.logical_device = Restore_Fixture::VOLUME;
  vol0.status = "online";
  vol0.used_size = Restore_Fixture::FULL_BYTES;
  Data_Service_Fs off;
  off.logical_device = "/vol/off";
  off.status = "offline";
  c.file_systems = {vol0, off};
  Data_Service_Butype dump;
  dump.name = "dump";
  c.backup_types = {dump};
  return c;
}

std::vector<Data_Service_Outcome> recovers_of(const Ndmp_Data_Service& filer) {
  std::vector<Data_Service_Outcome> out;
  for (const auto& o : filer.outcomes())
    if (o.operation == 2) out.push_back(o);  // NDMP9_DATA_OP_RECOVER
  return out;
}

void Restore_Fixture::SetUp() {
  // GTEST_SKIP in SetUp skips the whole test when not run as root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(enter_private_netns(&why)) << why;
  fs::create_directories(pool_folder("p1"));
  prepare_root(tmp_.path(), ACCESS_KEY);
  Host_Manager::instance()->access_key(ACCESS_KEY);
}

void Restore_Fixture::TearDown() {
  // tapesrvd_ is only set after start_services, so tests that never started it skip the stop;
  // filers are always stopped.
  if (tapesrvd_) tapesrvd_->stop(SIGTERM, WAIT_MS);
  for (auto& f : filers_) f.second->stop();
}

void Restore_Fixture::prepare_root(const std::string& root, const std::string& access_key) {
  // Creates the agent's config and key folders and the temp folder under the given root, not under
  // the real file system root.
  for (const char* folder : {"/etc/opt/brenvik/vellisk3/agent/ndmp", "/etc/opt/brenvik/vellisk3/agent/key.d", TMP_FOLDER})
    fs::create_directories(root + folder);
  std::ofstream(root + "/access_key") << access_key << "\n";
  std::ofstream(root + NDMA_SERVICE_CONFIG) << "";
}

void Restore_Fixture::write_upstream(const std::string& root, int port) {
  // std::ios::trunc makes a later call replace the earlier port, which point_upstream_at relies on
  // when tests move the upstream.
  std::ofstream(root + UPSTREAM_SETTINGS_FILE, std::ios::trunc)
      << R"({"host": "127.0.0.1", "port": )" << port << R"(, "access_key_file": ")" << root << "/access_key\"}";
}

std::unique_ptr<Child> Restore_Fixture::start_tapesrvd(const std::string& root, const std::string& address) {
  // The daemon's config points it at server_'s port, so server_ must already be running when this
  // is called.
  std::ofstream(root + "/tapesrvd.json", std::ios::trunc)
      << R"({"host": "127.0.0.1", "port": )" << server_->port() << R"(, "ssl": false, "bind-address": ")" << address
      << "\"}";
  std::unique_ptr<Child> daemon(new Child({TAPESRVD, root + "/tapesrvd.json", root + "/tapesrvd.pid"}, false,
                                          {"VELLISK3_ROOT=" + root}));
  EXPECT_TRUE(daemon->started());
  // The daemon counts as ready only once NDMA_DAEMON_PORT accepts connections on `address`; on
  // timeout its stderr is printed.
  EXPECT_TRUE(wait_until([&] { return can_connect(NDMA_DAEMON_PORT, address.c_str()); }, WAIT_MS))
      << daemon->stderr_text();
  return daemon;
}

Ndmp_Data_Service& Restore_Fixture::add_filer(const std::string& host, const Data_Service_Config& config) {
  // filers_ owns each service through a unique_ptr, so the returned reference stays valid until
  // the fixture is destroyed or the same host is added again.
  std::unique_ptr<Ndmp_Data_Service> f(new Ndmp_Data_Service(config));
  EXPECT_TRUE(f->start());
  Ndmp_Data_Service& out = *f;
  filers_[host] = std::move(f);
  return out;
}

void Restore_Fixture::start_services() {
  Object seed;
  Array keys;
  for (const std::string& key : access_keys_) keys.push_back(key);
  seed["access_keys"] = keys;
  Array pools;
  for (const std::string& uuid : pools_) {
    fs::create_directories(pool_folder(uuid));
    pools.push_back(Object{{"uuid", uuid}, {"url", "file://" + pool_folder(uuid)}});
  }
  seed["pools"] = pools;
  Array hosts;
  // "h_down" gets a closed port, giving a host entry whose connections are refused.
  std::map<std::string, int> ports{{"h_down", closed_port()}};
  for (const auto& f : filers_) ports[f.first] = f.second->port();
  // "h1_again" is a second host entry at h1's port, so two host ids reach the same filer.
  if (filers_.count("h1")) ports["h1_again"] = filers_.at("h1")->port();
  for (const auto& p : ports) {
    const auto filer = filers_.find(p.first == "h1_again" ? "h1" : p.first);
    // Hosts without a filer of their own, such as "h_down", are seeded with protocol version 4.
    const int version = filer == filers_.end() ? 4 : filer->second->config().highest_version;
    hosts.push_back(Object{{"uuid", p.first},
                           {"protocol_version", version},
                           {"address", "127.0.0.1"},
                           {"port", p.second},
                           {"auth_type", "text"},
                           {"username", "ndmp"},
                           {"password", "secret"}});
  }
  seed["hosts"] = hosts;
  // Two resources, m1 and m2, both cover VOLUME, so tests can run jobs on the same volume under
  // distinct resource ids.
  seed["resources"] = Array{Object{{"minor_resource_id", "m1"},
                                   {"name", "vol0"},
                                   {"backup_type", "dump"},
                                   {"entries", Array{Value(VOLUME)}}},
                            Object{{"minor_resource_id", "m2"},
                                   {"name", "vol0 again"},
                                   {"backup_type", "dump"},
                                   {"entries", Array{Value(VOLUME)}}}};
  ASSERT_TRUE(json_spirit::dump_json(tmp_.file("seed.json").c_str(), Value(seed)));
  server_.reset(new Product_Server_Process({"--db", tmp_.file("catalog.db"), "--seed", tmp_.file("seed.json")}));
  ASSERT_GT(server_->port(), 0);
  // The upstream must point at the server before tapesrvd starts, since tapesrvd is given the same
  // server port.
  point_upstream_at(server_->port());
  tapesrvd_ = start_tapesrvd(tmp_.path(), "127.0.0.1");
}

void Restore_Fixture::point_upstream_at(int port) {
  write_upstream(tmp_.path(), port);
  WebSocket_Options::instance()->host("127.0.0.1");
  WebSocket_Options::instance()->port(static_cast<uint16_t>(port));
}

std::string Restore_Fixture::pool_folder(const std::string& uuid) const {
  // Pool "p1" keeps the plain folder name "pool"; any other uuid gets "pool-<uuid>".
  return uuid == "p1" ? tmp_.file("pool") : tmp_.file("pool-" + uuid);
}

std::string Restore_Fixture::backup_definition(const std::string& id, int subtype, const std::string& host,
                                               const std::string& pool, const std::string& tapesrvd_address,
                                               const std::string& resource) {
  return R"({"id": ")" + id + R"(", "uid": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "type": 1, "subtype": )" +
         std::to_string(subtype) + R"(, "name": "nightly", "host_id": ")" + host +
         R"(", "agent": "agent-1", "max_seconds_retry": 3, "target": {"id": ")" + pool + R"(", "device_id": ""},)"
         R"( "source": {"id": "src1", "minor_resource_id": ")" + resource + R"(", "minor_resource_name": "vol0"},)"
         R"( "options": {"tapesrvd_address": ")" + tapesrvd_address + R"(", "compression": "zstd"}})";
}

std::string Restore_Fixture::restore_definition(const std::string& id, const std::string& catalog_uuid,
                                                const std::string& host, const std::string& entries) {
  return R"({"id": ")" + id + R"(", "uid": "1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "type": 2, "name": "back",)"
         R"( "host_id": ")" + host + R"(", "agent": "agent-1", "max_seconds_retry": 3,)"
         R"( "target": {"id": "p1", "device_id": "", "location": ")" + VOLUME + R"("},)"
         R"( "source": {"id": "src1", "catalog_uuid": ")" + catalog_uuid + R"(", "entries": [)" + entries +
         R"(]}, "options": {"tapesrvd_address": "127.0.0.1"}})";
}

std::string Restore_Fixture::definition_file(const std::string& name, const std::string& text) {
  const std::string path = tmp_.file(name);
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

Driver_Run Restore_Fixture::drive(const std::string& text, const std::vector<std::string>& extra) {
  return run_jobdriver(definition_file("definition.json", text), extra);
}

// Expects the driver to exit 0 and returns its `run` field for later restores.
std::string Restore_Fixture::back_up(const std::string& id, int subtype, const std::string& host) {
  const Driver_Run r = drive(backup_definition(id, subtype, host));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.run;
}

void Restore_Fixture::commit_set(const std::string& uuid, int64_t seq, const std::string& vols,
                                 const std::string& uri) {
  NDMP_Backup_Set set;
  set.uuid = uuid;
  set.resource_uuid = "src1";
  set.minor_resource_id = "m1";
  // The incarnation is set to the set's own uuid, so every committed set starts its own chain.
  set.incarnation = uuid;
  set.subtype = "full";
  set.uri = uri;
  set.backup_type = "dump";
  set.seq = seq;
  set.compression = "zstd";
  set.size = 1 << 20;
  set.vols = vols;
  set.add_storage(Backup_Set_Storage("p1", 1 << 20));
  Catalog_Operator catalog(-1, 3);
  ASSERT_TRUE(catalog.commit(set, true)) << catalog.error();
}

void Restore_Fixture::first_chain(Value& chain) {
  Catalog_Operator catalog(-1, 3);
  ASSERT_TRUE(catalog.get_view(
      "ndmp", "incarnations", Value(Object{{"pool_uuid", "p1"}, {"minor_resource_id", "m1"}, {"seq", 1}}), chain));
  ASSERT_EQ(chain.type(), json_spirit::array_type);
}

std::vector<Driver_Run> Restore_Fixture::drive_together(const std::vector<std::string>& texts,
                                                        const std::vector<std::vector<std::string>>& envs) {
  // The result vector is sized up front so each thread writes only its own slot; path and env are
  // captured by value because the loop's locals change on each iteration.
  std::vector<Driver_Run> runs(texts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string path = definition_file("together" + std::to_string(i) + ".json", texts[i]);
    const std::vector<std::string> env = i < envs.size() ? envs[i] : std::vector<std::string>();
    threads.emplace_back([&runs, i, path, env] { runs[i] = run_jobdriver(path, {}, env); });
  }
  // All drivers run at the same time, and the results are returned only after every thread has
  // joined.
  for (std::thread& t : threads) t.join();
  return runs;
}

Object Restore_Fixture::set_record(const std::string& uuid) {
  Value found;
  // An empty Object signals that the catalog returned no record for this uuid.
  if (!read_first_catalog("/k2/r/v2/sets/restore/sets?module=ndmp&resource_uuid=src1&uuid=" + uuid, found, 1, -1))
    return Object();
  return found.get_obj();
}

void Restore_Fixture::catalog_sql(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(tmp_.file("catalog.db").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // The error text allocated by sqlite3_exec is printed on failure and freed in either case;
  // sqlite3_free accepts null.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

void Restore_Fixture::restore_expecting(const std::string& uuid, const std::vector<Data_Service_Image>& replayed,
                                        const std::string& host) {
  Ndmp_Data_Service& f = *filers_.at(host);
  // Counting recover operations beforehand means earlier restores on the same filer are left out
  // of the comparison.
  const size_t before = recovers_of(f).size();
  const Driver_Run r = drive(restore_definition("r-" + uuid, uuid, host));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.alerts.empty()) << r.output;
  const auto recovers = recovers_of(f);
  // Each replayed image must appear as one more recover, in order, with the expected byte count
  // and an image the filer accepted.
  ASSERT_EQ(recovers.size(), before + replayed.size()) << r.output;
  for (size_t i = 0; i < replayed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(recovers[before + i].image_ok);
    EXPECT_EQ(recovers[before + i].bytes, replayed[i].length);
  }
}

void Restore_Fixture::restore_whole(const std::string& uuid, uint64_t changes, const std::string& host) {
  Ndmp_Data_Service& f = *filers_.at(host);
  // The filer's restored state is reset so `upto`, `gap` and `regressed` describe only this
  // restore.
  f.reset_restored();
  const Driver_Run r = drive(restore_definition("r-" + uuid, uuid, host));
  EXPECT_EQ(r.status, 0) << r.output;
  const Restored_State restored = f.restored(VOLUME);
  EXPECT_EQ(restored.upto, changes) << r.output;
  EXPECT_FALSE(restored.gap);
  EXPECT_FALSE(restored.regressed);
}

std::vector<std::string> Restore_Fixture::pool_images() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(pool_folder("p1")))
    if (e.is_regular_file()) out.push_back(e.path().string());
  return out;
}

}  // namespace test
