// Restore jobs end to end: backups made by the backup job, then restored by
// the job driver through the real tapesrvd on port 10000 in a private
// network namespace, with the test data service as the filer checking every
// image byte for byte and the product-server stand-in as the catalog.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ndmp/job/job_creator.h"
#include "platform/catalog/catalog_operator.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/sha1_text.h"
#include "driver_run.h"
#include "job_fixture.h"
#include "restore_fixture.h"
#include "support/row_name.h"

namespace {

using test::Canned_Server;
using test::Driver_Run;
using test::filer;
using test::image;
using test::post_kept_record;
using test::Proxy_Server;
using test::recovers_of;
using test::run_folders_in;
using test::wait_until;

namespace fs = std::filesystem;
using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

const uint64_t RECORD_BYTES = 65536;

uint64_t on_tape(uint64_t image_bytes) { return (image_bytes + RECORD_BYTES - 1) / RECORD_BYTES * RECORD_BYTES; }

const test::Data_Service_Image FULL_IMAGE = image(test::Restore_Fixture::FULL_BYTES, 7);
const test::Data_Service_Image NOTHING_CHANGED = image(0, 8);
const test::Data_Service_Image INCREMENTAL_IMAGE = image((1 << 20) + 99, 9);

class Restore_Job_Test : public test::Restore_Fixture {};

// FULL, INCREMENTAL with nothing changed, INCREMENTAL; restoring the last
// replays the chain in order, each image byte for byte, the empty one
// passed over.
TEST_F(Restore_Job_Test, ChainRestoredInOrderByteForByte) {
  test::Data_Service_Config config = filer();
  config.backups = {FULL_IMAGE, NOTHING_CHANGED, INCREMENTAL_IMAGE};
  config.recovers = {FULL_IMAGE, INCREMENTAL_IMAGE};
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();
  back_up("b1", 1);
  back_up("b2", 2);
  const std::string last = back_up("b3", 2);

  const Driver_Run r = drive(restore_definition("r1", last));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.alerts.empty());
  const auto recovers = recovers_of(f);
  ASSERT_EQ(recovers.size(), 2u);
  const uint64_t lengths[] = {FULL_IMAGE.length, INCREMENTAL_IMAGE.length};
  for (size_t i = 0; i < recovers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(recovers[i].image_ok);
    EXPECT_EQ(recovers[i].bytes, lengths[i]);
    EXPECT_EQ(recovers[i].names, std::vector<std::string>{"/"});
    bool has_level = false;
    std::string filesystem;
    for (const auto& e : recovers[i].env) {
      has_level = has_level || e.first == "LEVEL";
      if (e.first == "FILESYSTEM") filesystem = e.second;
    }
    EXPECT_FALSE(has_level);
    EXPECT_EQ(filesystem, VOLUME);
  }
  ASSERT_FALSE(r.progress.empty());
  for (size_t i = 1; i < r.progress.size(); ++i) EXPECT_LE(r.progress[i - 1], r.progress[i]);
  EXPECT_EQ(r.progress.back(), 100);
  // The second image's progress starts where the first one's ended.
  const int first_share = static_cast<int>(on_tape(FULL_IMAGE.length) * 100 /
                                           (on_tape(FULL_IMAGE.length) + on_tape(INCREMENTAL_IMAGE.length)));
  bool reached_first_share = false;
  for (int p : r.progress) reached_first_share = reached_first_share || p >= first_share;
  EXPECT_TRUE(reached_first_share);
  // The description files went with the job's folder.
  EXPECT_FALSE(fs::exists(tmp_.path() + TMP_FOLDER + "/r1"));
}

// FULL, INCREMENTAL, CUMULATIVE, INCREMENTAL: the cumulative holds all the
// first incremental held, so a restore of it replays the full and the
// cumulative, and a restore of the last set the full, the cumulative and the
// last incremental, each image in its turn and byte for byte.
TEST_F(Restore_Job_Test, CumulativeChainRestoresFromItsFull) {
  const test::Data_Service_Image FIRST_INCREMENTAL = image((1 << 20) + 5, 10);
  const test::Data_Service_Image CUMULATIVE = image((2 << 20) + 77, 11);
  test::Data_Service_Config config = filer();
  config.backups = {FULL_IMAGE, FIRST_INCREMENTAL, CUMULATIVE, INCREMENTAL_IMAGE};
  config.recovers = {FULL_IMAGE, CUMULATIVE, FULL_IMAGE, CUMULATIVE, INCREMENTAL_IMAGE};
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();
  back_up("b1", 1);
  back_up("b2", 2);
  const std::string cumulative = back_up("b3", 3);
  const std::string last = back_up("b4", 2);

  const struct Case {
    const char* name;
    std::string set;
    std::vector<uint64_t> replayed;  // the lengths of the images, in order
  } cases[] = {
      {"the cumulative", cumulative, {FULL_IMAGE.length, CUMULATIVE.length}},
      {"the incremental after it", last, {FULL_IMAGE.length, CUMULATIVE.length, INCREMENTAL_IMAGE.length}},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Driver_Run r = drive(restore_definition("r1", c.set));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.alerts.empty());
    const auto recovers = recovers_of(f);
    ASSERT_EQ(recovers.size(), before + c.replayed.size());
    for (size_t i = 0; i < c.replayed.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(recovers[before + i].image_ok);
      EXPECT_EQ(recovers[before + i].bytes, c.replayed[i]);
    }
    before = recovers.size();
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back(), 100);
  }
}

// A chain whose sets do not reach down to a full backup cannot restore the
// volume: the run fails instead of replaying a part of it.
TEST_F(Restore_Job_Test, ChainWithoutItsFullIsRefused) {
  test::Data_Service_Config config = filer();
  config.image = FULL_IMAGE;
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();
  const std::string full = back_up("b1", 1);
  Value chain;
  ASSERT_NO_FATAL_FAILURE(first_chain(chain));
  Object element = chain.get_array().front().get_obj();
  element["level"] = 1;
  std::string without_full;
  json_spirit::generate_json(Value(Array{Value(element)}), without_full);
  Object no_level = element;
  no_level.erase("level");
  std::string unreadable;
  json_spirit::generate_json(Value(Array{Value(no_level)}), unreadable);
  const std::string set_row = R"({"rows": [{"minor_resource_id": "m1", "seq": 1, "pool_uuid": "p1"}]})";
  const std::string other_seq = R"({"rows": [{"minor_resource_id": "m1", "seq": 2, "pool_uuid": "p1"}]})";
  const struct Case {
    const char* name;
    std::string set_row;
    std::string chain;
    std::vector<std::string> alerts;
  } cases[] = {
      {"no full under the set", set_row, without_full, {"14"}},
      {"the set not in the chain", other_seq, json_spirit::JSON_Dump(chain, false).str(), {"14"}},
      {"a set without its level", set_row, unreadable, {"common:68"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canned_Server canned(
        {{"/k2/r/v2/sets/restore/sets", {200, c.set_row}}, {"/k2/r/v2/sets/views/incarnations", {200, c.chain}}});
    point_upstream_at(canned.port());
    const Driver_Run r = drive(restore_definition("r1", full));
    point_upstream_at(server_->port());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.alerts, c.alerts) << r.output;
  }
  EXPECT_TRUE(recovers_of(f).empty());
}

// Version 2 has no file-system query: the restore goes on without the
// volume check, as the backup does.
TEST_F(Restore_Job_Test, VersionTwoFilerRestored) {
  test::Data_Service_Config config = filer(2);
  config.image = FULL_IMAGE;
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();
  const std::string set = back_up("b1", 1);
  const Driver_Run r = drive(restore_definition("r1", set));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.alerts.empty());
  const auto recovers = recovers_of(f);
  ASSERT_EQ(recovers.size(), 1u);
  EXPECT_TRUE(recovers[0].image_ok);
}

// Every failure ends the run with its alerts; none is a success.
TEST_F(Restore_Job_Test, EachFailureRaisesItsAlert) {
  test::Data_Service_Config config = filer();
  config.image = FULL_IMAGE;
  add_filer("h1", config);
  test::Data_Service_Config no_query = filer(3);
  no_query.file_systems.clear();
  add_filer("h_no_fs", no_query);
  test::Data_Service_Config refusing = filer();
  refusing.fs_info_refused = true;
  add_filer("h_refuses_fs", refusing);
  start_services();
  const std::string good = back_up("b1", 1);
  Value chain;
  ASSERT_NO_FATAL_FAILURE(first_chain(chain));
  const Object element = chain.get_array().front().get_obj();
  const std::string images = json_spirit::object_get_str_or_throw(element, "uri");
  commit_set("no-image", 2, R"([{"vol": "/vol/vol0", "bak": "missing.2.bak"}])", images);
  commit_set("other-vol", 3, R"([{"vol": "/vol/vol1", "bak": "x.3.bak"}])", images);
  commit_set("climbing-bak", 4, R"([{"vol": "/vol/vol0", "bak": "../../../etc/passwd"}])", images);
  commit_set("climbing-uri", 5, R"([{"vol": "/vol/vol0", "bak": "x.5.bak"}])", "../..");
  commit_set("no-vol", 6, R"([{"bak": "y"}, {"vol": "/vol/vol0", "bak": "x.6.bak"}])", images);

  const std::string set_row = R"({"rows": [{"minor_resource_id": "m1", "seq": 1, "pool_uuid": "p1"}]})";
  auto chain_without = [&](const char* key) {
    Object e = element;
    e.erase(key);
    std::string text;
    json_spirit::generate_json(Value(Array{Value(e)}), text);
    return text;
  };
  struct Case {
    std::string name;
    std::string definition;
    std::map<std::string, std::pair<int, std::string>> canned;  // empty: the stand-in
    std::vector<std::string> alerts;
  };
  std::vector<Case> cases = {
      {"catalog lookup fails", restore_definition("c1", good), {{"/k2/r/v2/sets/restore/sets", {500, "{}"}}},
       {"common:44"}},
      {"set not found", restore_definition("c2", "no-such-set"), {}, {"common:44"}},
      {"set lacks its seq", restore_definition("c3", good),
       {{"/k2/r/v2/sets/restore/sets", {200, R"({"rows": [{"minor_resource_id": "m1", "pool_uuid": "p1"}]})"}}},
       {"common:44"}},
      {"chain view fails", restore_definition("c4", good),
       {{"/k2/r/v2/sets/restore/sets", {200, set_row}}, {"/k2/r/v2/sets/views/incarnations", {500, "{}"}}}, {"14"}},
      {"chain not an array", restore_definition("c5", good),
       {{"/k2/r/v2/sets/restore/sets", {200, set_row}}, {"/k2/r/v2/sets/views/incarnations", {200, "{}"}}}, {"14"}},
      {"two entries", restore_definition("c6", good, "h1", R"("/vol/vol0", "/vol/off")"), {}, {"13"}},
      {"filer unreachable", restore_definition("c7", good, "h_down"), {}, {"7", "12"}},
      {"filer tells no file systems", restore_definition("c8", good, "h_no_fs"), {}, {"10", "12"}},
      {"filer refuses the file-system query", restore_definition("c8b", good, "h_refuses_fs"), {}, {"8", "12"}},
      {"image missing from the pool", restore_definition("c9", "no-image"), {}, {"12"}},
      {"no image of the volume", restore_definition("c10", "other-vol"), {}, {"5", "12"}},
      {"image name climbs out", restore_definition("c11", "climbing-bak"), {}, {"5", "12"}},
      {"folder climbs out", restore_definition("c12", "climbing-uri"), {}, {"5", "12"}},
      {"an earlier element lacks vol", restore_definition("c13", "no-vol"), {}, {"5", "12"}},
  };
  for (const char* key : {"pool_uuid", "resource_uuid", "minor_resource_id", "uri", "backup_type", "compression",
                          "vols", "size"})
    cases.push_back({std::string("chain element lacks ") + key, restore_definition("k", good),
                     {{"/k2/r/v2/sets/restore/sets", {200, set_row}},
                      {"/k2/r/v2/sets/views/incarnations", {200, chain_without(key)}}},
                     {"common:68"}});
  // The chain's total is summed first.
  cases.push_back({"chain element lacks source_size", restore_definition("k", good),
                   {{"/k2/r/v2/sets/restore/sets", {200, set_row}},
                    {"/k2/r/v2/sets/views/incarnations", {200, chain_without("source_size")}}},
                   {"15"}});

  const std::string tmp_folder = tmp_.path() + TMP_FOLDER;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Canned_Server> canned;
    if (!c.canned.empty()) {
      canned.reset(new Canned_Server(c.canned));
      point_upstream_at(canned->port());
    }
    // What a killed run of the definition left: cleared by a run that
    // knows its resource (the lookup of the set names it).
    const bool knows_resource = c.alerts.front() != "common:44";
    if (knows_resource) {
      Value definition;
      ASSERT_TRUE(json_spirit::parse_json(c.definition, definition));
      const std::string left = tmp_folder + "/" + json_spirit::object_get_str_or_throw(definition.get_obj(), "id");
      fs::create_directories(left);
      std::ofstream(left + "/stale.json") << "{}";
    }
    const Driver_Run r = drive(c.definition);
    if (canned) point_upstream_at(server_->port());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.alerts, c.alerts) << r.output;
    if (knows_resource) {
      EXPECT_TRUE(fs::is_empty(tmp_folder)) << fs::begin(fs::directory_iterator(tmp_folder))->path();
    }
  }
  // Nothing was ever written outside the pool's chain folder.
  EXPECT_FALSE(fs::exists(tmp_.path() + "/etc/passwd.json"));
}

// A damaged image is never restored as a success.
TEST_F(Restore_Job_Test, DamagedImageFails) {
  test::Data_Service_Config config = filer();
  config.image = FULL_IMAGE;
  add_filer("h1", config);
  start_services();
  const std::string set = back_up("b1", 1);
  const std::vector<std::string> images = pool_images();
  ASSERT_FALSE(images.empty());
  for (const std::string& path : images) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    ASSERT_GT(size, 0);
    file.seekg(size / 2);
    const char c = static_cast<char>(file.get());
    file.seekp(size / 2);
    file.put(static_cast<char>(c ^ 0x5a));
  }
  const Driver_Run r = drive(restore_definition("r1", set));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.alerts, std::vector<std::string>{"12"}) << r.output;
  for (const auto& o : recovers_of(*filers_["h1"])) EXPECT_FALSE(o.image_ok);
}

// A cancel that comes while the run prepares the second incarnation starts
// no second recover on the filer, and the canceled run raises no alert.
TEST_F(Restore_Job_Test, CancelBetweenIncarnationsStartsNoFurtherRecover) {
  test::Data_Service_Config config = filer();
  config.backups = {FULL_IMAGE, INCREMENTAL_IMAGE};
  config.recovers = {FULL_IMAGE, INCREMENTAL_IMAGE};
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();
  back_up("b1", 1);
  const std::string last = back_up("b2", 2);
  const size_t before = f.requests().size();

  NDMP_Job_Creator creator;
  ASSERT_EQ(creator.init(0, nullptr), 0);
  test::Recording_Sink sink;
  Job_Ptr restore = creator.create(test::definition_from(restore_definition("r1", last)));
  ASSERT_TRUE(restore.get());
  restore->report_sink(&sink);
  // Each incarnation asks for the filer's record first.
  int asked = 0;
  Proxy_Server proxy(server_->port(),
                     {{"/k2/r/ndmp/host", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                         if (++asked == 2) restore->abort_i(nullptr);
                         self.forward(req, res);
                       }}});
  point_upstream_at(proxy.port());
  ASSERT_EQ(restore->start_i(nullptr), 0);
  ASSERT_TRUE(restore->wait_runs_completed(1, 60000));
  point_upstream_at(server_->port());
  restore->report_sink(nullptr);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(sink.joined().find("alert"), std::string::npos) << sink.joined();
  EXPECT_NE(sink.joined().find("canceled"), std::string::npos) << sink.joined();
  const auto requests = f.requests();
  int recovers = 0;
  for (size_t i = before; i < requests.size(); ++i) recovers += requests[i].message == DATA_START_RECOVER;
  EXPECT_EQ(recovers, 1);
  EXPECT_TRUE(fs::is_empty(tmp_.path() + TMP_FOLDER));
}

// A restore and a backup of one resource in one process take turns: the
// filer never sees one's connections between the other's.
TEST_F(Restore_Job_Test, RestoreAndBackupOfOneResourceNeverOverlap) {
  test::Data_Service_Config config = filer();
  config.image = FULL_IMAGE;
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();
  const std::string set = back_up("b1", 1);
  const size_t before = f.requests().size();

  NDMP_Job_Creator creator;
  ASSERT_EQ(creator.init(0, nullptr), 0);
  test::Recording_Sink backup_sink, restore_sink;
  Job_Ptr backup = creator.create(test::definition_from(backup_definition("b2", 2)));
  Job_Ptr restore = creator.create(test::definition_from(restore_definition("r1", set)));
  ASSERT_TRUE(backup.get() && restore.get());
  backup->report_sink(&backup_sink);
  restore->report_sink(&restore_sink);
  ASSERT_EQ(restore->start_i(nullptr), 0);
  ASSERT_EQ(backup->start_i(nullptr), 0);
  ASSERT_TRUE(restore->wait_runs_completed(1, 60000));
  ASSERT_TRUE(backup->wait_runs_completed(1, 60000));
  EXPECT_NE(backup_sink.joined().find("success"), std::string::npos) << backup_sink.joined();
  EXPECT_NE(restore_sink.joined().find("success"), std::string::npos) << restore_sink.joined();

  // Each job's connections (the volume check, then the session) form one
  // run of requests; the two runs do not interleave.
  const auto requests = f.requests();
  std::vector<int> order;  // connections in the order they were first seen
  std::map<int, int> starts;  // connection -> the operation started on it
  for (size_t i = before; i < requests.size(); ++i) {
    const int conn = requests[i].connection;
    if (order.empty() || order.back() != conn) {
      EXPECT_EQ(std::count(order.begin(), order.end(), conn), 0) << "connection " << conn << " resumed";
      order.push_back(conn);
    }
    if (requests[i].message == DATA_START_BACKUP || requests[i].message == DATA_START_RECOVER)
      starts[conn] = requests[i].message;
  }
  ASSERT_EQ(starts.size(), 2u);
  // Four connections: check and session of one job, then of the other.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_TRUE(starts.count(order[1]) && starts.count(order[3]));
  const auto recovers = recovers_of(f);
  ASSERT_EQ(recovers.size(), 1u);
  EXPECT_TRUE(recovers[0].image_ok);
}

// A run of the volume that hangs holding its lock (its filer stopped
// streaming): a backup or a restore of the volume waits for it only so long,
// says once that it waits and for whom, and fails with an alert naming the
// holder; a cancel ends the wait at once. So do a backup and a restore of
// another record of the same filer volume. None of them reaches the filer.
TEST_F(Restore_Job_Test, ARunWaitsForAHungHolderOnlySoLong) {
  test::Data_Service_Config config = filer();
  config.image = FULL_IMAGE;
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  test::Data_Service_Config stalling = config;
  stalling.image.stall_at = FULL_IMAGE.length / 2;
  test::Ndmp_Data_Service& stalled = add_filer("h_stall", stalling);
  start_services();
  const std::string set = back_up("b1", 1);
  const Driver_Run other = drive(backup_definition("b1m2", 1, "h1", "p1", "127.0.0.1", "m2"));
  ASSERT_EQ(other.status, 0) << other.output;

  NDMP_Job_Creator creator;
  ASSERT_EQ(creator.init(0, nullptr), 0);
  test::Recording_Sink holder_sink;
  Job_Ptr holder = creator.create(test::definition_from(backup_definition("hold", 1, "h_stall")));
  ASSERT_TRUE(holder.get());
  holder->report_sink(&holder_sink);
  ASSERT_EQ(holder->start_i(nullptr), 0);
  // Its session started: it holds the lock and stays.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& r : stalled.requests())
          if (r.message == DATA_START_BACKUP) return true;
        return false;
      },
      WAIT_MS));

  const struct Case {
    const char* name;
    bool restore;
    std::vector<std::string> extra;  // driver options
    int status;
    std::vector<std::string> alerts;
    int waited = 1;  // the seconds the alert tells
    int within_s = 15;
    std::string resource = "m1";      // of the waiting run
    std::string locked = "Resource m1";  // what its log says is locked
  } cases[] = {
      {"a backup gives up at its bound", false, {"-w", "1"}, 1, {"16"}},
      {"a restore gives up at its bound", true, {"-w", "1"}, 1, {"16"}},
      {"a cancel ends a long wait", false, {"-w", "3600", "-x", "500"}, 2, {}},
      // The driver's own deadline keeps a wait that is not "none" bounded.
      {"-w 0: a backup gives up at once", false, {"-w", "0", "-t", "20"}, 1, {"16"}, 0, 5},
      // The holder's filer is reached by another host record of the same
      // address: one filer, and one volume of it.
      {"a backup of another record of the filer volume gives up at its bound", false, {"-w", "1"}, 1, {"16"}, 1, 15,
       "m2", "Filer volume 127.0.0.1 /vol/vol0"},
      // It would write into the volume the holder is dumping.
      {"a restore of another record's set into the filer volume gives up at its bound", true, {"-w", "1"}, 1, {"16"},
       1, 15, "m2", "Filer volume 127.0.0.1 /vol/vol0"},
  };
  const int connections = f.connections_accepted();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "waiter" + std::to_string(++n);
    const auto start = std::chrono::steady_clock::now();
    const Driver_Run r =
        drive(c.restore ? restore_definition(id, c.resource == "m1" ? set : other.run)
                        : backup_definition(id, 2, "h1", "p1", "127.0.0.1", c.resource),
              c.extra);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.within_s));
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.alerts, c.alerts) << r.output;
    std::vector<std::string> waits;
    for (const Object& line : r.lines) {
      std::string event, text;
      json_spirit::object_get(line, "event", event);
      if (event == "log" && json_spirit::object_get(line, "text", text)) waits.push_back(text);
      if (event != "alert") continue;
      // [resource, holder, seconds waited]
      const Array& params = json_spirit::object_get_array_or_throw(line, "params");
      ASSERT_EQ(params.size(), 3u) << r.output;
      EXPECT_EQ(params[0].get_str(), c.resource);
      const std::string who = params[1].get_str();
      for (const std::string& part : {"pid " + std::to_string(getpid()) + " on host ",
                                      ", run " + holder->run_id() + " of definition hold, started "})
        EXPECT_NE(who.find(part), std::string::npos) << who;
      EXPECT_EQ(params[2].get_int(), c.waited);
    }
    ASSERT_EQ(waits.size(), 1u) << r.output;
    EXPECT_EQ(waits[0].rfind(c.locked + " is locked by another run (pid " + std::to_string(getpid()), 0), 0u)
        << waits[0];
    EXPECT_NE(waits[0].find("run " + holder->run_id()), std::string::npos) << waits[0];
  }
  EXPECT_EQ(f.connections_accepted(), connections);

  holder->abort_i(nullptr);
  ASSERT_TRUE(holder->wait_runs_completed(1, 60000));
  holder->report_sink(nullptr);
  EXPECT_NE(holder_sink.joined().find("canceled"), std::string::npos) << holder_sink.joined();
}

// Two job drivers back up one volume at once with different data: the runs
// take turns, each set gets its own number and image, and restoring each
// by its uuid replays its own bytes.
TEST_F(Restore_Job_Test, FullsOfOneVolumeAtOnceEachRestoreTheirOwnBytes) {
  const test::Data_Service_Image first = image((1 << 20) + 11, 21), second = image((1 << 20) + 333, 22);
  test::Data_Service_Config config = filer();
  config.backups = {first, second};
  config.recovers = {first, second};
  add_filer("h1", config);
  start_services();
  const std::vector<Driver_Run> runs = drive_together({backup_definition("b1", 1), backup_definition("b2", 1)});
  std::vector<std::pair<int64_t, std::string>> sets;  // (seq, uuid)
  for (const Driver_Run& r : runs) {
    ASSERT_EQ(r.status, 0) << r.output;
    const Object set = set_record(r.run);
    ASSERT_FALSE(set.empty()) << r.run;
    sets.emplace_back(json_spirit::object_get_int64_or_throw(set, "seq"), r.run);
  }
  std::sort(sets.begin(), sets.end());
  EXPECT_NE(sets[0].first, sets[1].first);
  // The run that went first streamed the filer's first image.
  restore_expecting(sets[0].second, {first});
  restore_expecting(sets[1].second, {second});
  EXPECT_EQ(pool_images().size(), 2u);
}

// Two job drivers run an incremental of one volume at once, round after
// round: no run removes another's image, every set has its own number and
// image, and the last set's chain replays every image in turn.
TEST_F(Restore_Job_Test, IncrementalsOfOneVolumeAtOnceKeepEveryImage) {
  std::vector<test::Data_Service_Image> images;
  for (uint32_t i = 0; i < 7; ++i) images.push_back(image((256 << 10) + 17 * i, 30 + i));
  test::Data_Service_Config config = filer();
  config.backups = images;
  config.recovers = images;
  add_filer("h1", config);
  start_services();
  back_up("full", 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = std::to_string(round);
    for (const Driver_Run& r : drive_together({backup_definition("i-a" + tag, 2), backup_definition("i-b" + tag, 2)}))
      EXPECT_EQ(r.status, 0) << r.output;
  }
  Catalog_Operator catalog(-1, 3);
  Value last;
  ASSERT_TRUE(catalog.get_view("ndmp", "last_instance", Value(Object{{"minor_resource_id", "m1"}}), last));
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(last.get_obj(), "seq"), 7);
  EXPECT_EQ(pool_images().size(), images.size());
  restore_expecting(json_spirit::object_get_str_or_throw(last.get_obj(), "uuid"), images);
}

// An incremental whose commit failed for good: the next incremental goes on
// and restores its full and itself; the kept record posted later restores
// its full and itself; a full after it is a set of its own. Rows an earlier
// release wrote may give that full the kept set's number: each set
// restored by its uuid still replays its own chain.
TEST_F(Restore_Job_Test, AKeptSetAndTheSetsAfterItRestoreTheirOwnChains) {
  const test::Data_Service_Image full = image((1 << 20) + 1, 41), kept = image((512 << 10) + 3, 42),
                                 next = image((512 << 10) + 5, 43), new_full = image((1 << 20) + 7, 44);
  test::Data_Service_Config config = filer();
  config.backups = {full, kept, next, new_full};
  config.recovers = {full, next, full, kept, new_full, full, kept};
  add_filer("h1", config);
  start_services();
  back_up("b1", 1);
  catalog_sql("CREATE TRIGGER refuse_sets BEFORE INSERT ON backup_sets BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Driver_Run kept_run = drive(backup_definition("b2", 2));
  ASSERT_EQ(kept_run.status, 1) << kept_run.output;
  catalog_sql("DROP TRIGGER refuse_sets");

  const std::string next_set = back_up("b3", 2);
  restore_expecting(next_set, {full, next});

  std::string answer;
  EXPECT_EQ(post_kept_record(server_->port(), ACCESS_KEY,
                             tmp_.path() + KEPT_FOLDER + "/" + kept_run.run + "/backup_set.json", answer),
            200)
      << answer;
  restore_expecting(kept_run.run, {full, kept});

  const std::string new_full_set = back_up("b4", 1);
  catalog_sql("UPDATE backup_sets SET seq = 2, record = json_set(record, '$.seq', 2) WHERE uuid = '" + new_full_set +
              "'");
  restore_expecting(new_full_set, {new_full});
  restore_expecting(kept_run.run, {full, kept});
}

// The lookup of the set to restore is tried again when the server fails
// it (5xx), within the definition's time for retries, as a commit is.
TEST_F(Restore_Job_Test, SetLookupServerErrorRetried) {
  test::Data_Service_Config config = filer();
  config.image = FULL_IMAGE;
  add_filer("h1", config);
  start_services();
  const std::string set = back_up("b1", 1);
  int lookups = 0;
  Proxy_Server proxy(server_->port(),
                     {{"/k2/r/v2/sets/restore/sets", [&](Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
                         if (++lookups == 1) {
                           res.status = 503;
                           res.set_content("{}", "application/json");
                           return;
                         }
                         self.forward(req, res);
                       }}});
  point_upstream_at(proxy.port());
  const Driver_Run r = drive(restore_definition("r1", set));
  point_upstream_at(server_->port());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.alerts.empty()) << r.output;
  EXPECT_EQ(lookups, 2);
}

}  // namespace

namespace {

// What becomes of one backup of a chain on a filer that keeps dump dates.
enum class Fate {
  RECORDED,
  KEPT,    // its commit refused for good: its record kept, its image in the pool
  LEFT,    // its image left in the pool, no record (a driver killed before its commit)
  FAILED,  // its tape close failed after the filer's backup: nothing in the pool
  BROKEN,  // the filer's stream broke: its backup failed and dated nothing
  KILLED,  // its job driver killed while it commits: its image and its note left
};

// What becomes of the note a run left, or of the filer volume's dump dates,
// before the next run.
enum class Damage { NONE, EMPTIED, CUT, GARBAGE, NO_VOLUME_ID, DATES_GARBAGE };

struct Chain_Step {
  int subtype;  // 1 full, 2 incremental, 3 cumulative
  Fate fate;
  Damage damage = Damage::NONE;
  // The record it runs through, and the host record naming its filer: "m2"
  // names the volume of "m1", and "h1_again" the filer of "h1".
  const char* resource = "m1";
  const char* host = "h1";
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Damages every note, or the dump dates, in `folder` as `damage` says.
void damage_notes(const std::string& folder, Damage damage) {
  int damaged = 0;
  const std::string suffix = damage == Damage::DATES_GARBAGE ? ".dates" : ".json";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!ends_with(entry.path().string(), suffix)) continue;
    std::string text;
    {
      std::ifstream in(entry.path());
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (damage == Damage::EMPTIED) text.clear();
    if (damage == Damage::CUT) text.resize(text.size() / 2);
    if (damage == Damage::GARBAGE || damage == Damage::DATES_GARBAGE) text = "\x01\x02 not a note \xff";
    if (damage == Damage::NO_VOLUME_ID) text = R"({"seq": 4, "level": 1})";
    std::ofstream(entry.path(), std::ios::trunc) << text;
    ++damaged;
  }
  EXPECT_EQ(damaged, 1);
}

struct Dump_Chain_Case {
  const char* name;
  std::vector<Chain_Step> steps;  // the last one is recorded
  int last_level;                 // the level the last backup must take
  bool lowered;                   // below the level it was asked for, and told so
};

void PrintTo(const Dump_Chain_Case& c, std::ostream* os) { *os << c.name; }

class Dump_Chain_Test : public Restore_Job_Test, public ::testing::WithParamInterface<Dump_Chain_Case> {};

// The image name of "/vol/vol0" with zstd at `seq`.
std::string image_name(int64_t seq) {
  return sha1_text(test::Restore_Fixture::VOLUME) + "." + std::to_string(seq) + ".bak.zst";
}

// Changes are made before every backup of the chain, some of which the
// catalog never holds although the filer dated their levels. The last
// backup takes a level no higher than any of those, and a restore of every
// recorded or kept set brings back every change made before its backup,
// with no gap: nothing a lost backup alone held is missing.
TEST_P(Dump_Chain_Test, EveryRestoreHoldsEveryChange) {
  const Dump_Chain_Case& c = GetParam();
  test::Data_Service_Config config = filer();
  config.dump_dates = true;
  config.change_bytes = 1024;
  for (const Chain_Step& step : c.steps) {
    test::Data_Service_Image knobs;
    if (step.fate == Fate::BROKEN) knobs.reset_at = 100;
    config.backups.push_back(knobs);
  }
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  start_services();

  struct Set {
    std::string uuid;
    uint64_t changes;  // made before its backup
  };
  std::vector<Set> sets;
  std::vector<std::string> kept_records;
  std::vector<std::string> other_runs;  // of records other than "m1"
  Driver_Run last;
  int64_t seq = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Chain_Step& step = c.steps[i];
    SCOPED_TRACE(i);
    const uint64_t changes = f.make_changes(VOLUME, 3);
    const std::string id = "b" + std::to_string(i);
    if (step.fate == Fate::KEPT || step.fate == Fate::LEFT)
      catalog_sql("CREATE TRIGGER refuse_sets BEFORE INSERT ON backup_sets BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::unique_ptr<Proxy_Server> proxy;
    if (step.fate == Fate::FAILED) {
      // A folder where the summary goes fails the close; set while the run
      // asks for the filer, after it took its folder.
      const std::string definition_folder = tmp_.path() + TMP_FOLDER + "/" + id;
      const std::string summary = image_name(seq + 1) + ".sum";
      proxy.reset(new Proxy_Server(
          server_->port(), {{"/k2/r/ndmp/host", [definition_folder, summary](Proxy_Server& self,
                                                                             const httplib::Request& req,
                                                                             httplib::Response& res) {
                              for (const std::string& run : run_folders_in(definition_folder))
                                fs::create_directories(run + "/" + summary + "/in-the-way");
                              self.forward(req, res);
                            }}}));
      point_upstream_at(proxy->port());
    }
    if (step.fate == Fate::KILLED) {
      proxy.reset(new Proxy_Server(
          server_->port(), {{"/k2/r/v2/sets/commit", [](Proxy_Server&, const httplib::Request&, httplib::Response& res) {
                              for (pid_t child : test::children_of(getpid())) {
                                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                                std::string name;
                                if (std::getline(comm, name) && name == "jobdriver") kill(child, SIGKILL);
                              }
                              res.status = 503;
                            }}}));
      point_upstream_at(proxy->port());
    }
    const Driver_Run r = drive(backup_definition(id, step.subtype, step.host, "p1", "127.0.0.1", step.resource));
    if (std::string(step.resource) != "m1") other_runs.push_back(std::string(step.resource) + " in run " + r.run);
    point_upstream_at(server_->port());
    ++seq;
    if (step.fate == Fate::KEPT || step.fate == Fate::LEFT) catalog_sql("DROP TRIGGER refuse_sets");
    if (step.fate == Fate::RECORDED) {
      ASSERT_EQ(r.status, 0) << r.output;
      sets.push_back(Set{r.run, changes});
    } else {
      ASSERT_EQ(r.status, step.fate == Fate::KILLED ? -1 : 1) << r.output;
      const std::string record = tmp_.path() + KEPT_FOLDER + "/" + r.run;
      if (step.fate == Fate::KEPT) kept_records.push_back(r.run);
      if (step.fate == Fate::KEPT) sets.push_back(Set{r.run, changes});
      if (step.fate == Fate::LEFT) fs::remove_all(record);
    }
    if (step.damage != Damage::NONE) damage_notes(tmp_.path() + DATED_FOLDER, step.damage);
    last = r;
  }
  const std::vector<test::Data_Service_Outcome> outcomes = f.outcomes();
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes.back().level, c.last_level);
  EXPECT_EQ(last.output.find("made after the newest recorded set") != std::string::npos, c.lowered) << last.output;
  // A damaged note, or the dump dates, are named where the run says why it
  // ran as a full one; so is the run of another record of the volume.
  for (const Chain_Step& step : c.steps) {
    if (step.damage == Damage::NONE || !c.lowered) continue;
    const std::string named = step.damage == Damage::DATES_GARBAGE ? "unreadable dump dates " : "unreadable note ";
    EXPECT_NE(last.output.find(named + tmp_.path() + DATED_FOLDER + "/"), std::string::npos) << last.output;
  }
  if (c.lowered && !other_runs.empty()) {
    EXPECT_TRUE(std::any_of(other_runs.begin(), other_runs.end(), [&](const std::string& run) {
      return last.output.find("resource " + run) != std::string::npos;
    })) << last.output;
  }

  // The kept records posted late are sets like the others.
  for (const std::string& run : kept_records) {
    std::string answer;
    EXPECT_EQ(post_kept_record(server_->port(), ACCESS_KEY, tmp_.path() + KEPT_FOLDER + "/" + run + "/backup_set.json",
                               answer),
              200)
        << answer;
  }
  for (const Set& set : sets) {
    SCOPED_TRACE(set.uuid);
    restore_whole(set.uuid, set.changes);
  }
  // A note stays only while no set at its level or below followed it.
  // Another record's note is that record's to drop.
  if (!c.lowered && fs::exists(tmp_.path() + DATED_FOLDER)) {
    for (const auto& entry : fs::directory_iterator(tmp_.path() + DATED_FOLDER)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(ends_with(name, ".json") && name.find(sha1_text("m2")) == std::string::npos) << name;
    }
  }
}

const Dump_Chain_Case DUMP_CHAIN_CASES[] = {
    {"full, inc, inc, cumulative lost, inc: the inc rests on the full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::KEPT}, {2, Fate::RECORDED}},
     1, true},
    {"full, inc, inc, full lost, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {1, Fate::KEPT}, {2, Fate::RECORDED}},
     0, true},
    {"full, inc lost, inc: an incremental at the lost one's level",
     {{1, Fate::RECORDED}, {2, Fate::KEPT}, {2, Fate::RECORDED}},
     1, false},
    {"full, inc, inc, image of an unknown level left, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::LEFT}, {2, Fate::RECORDED}},
     0, true},
    {"full, inc, inc, cumulative failed at its close, inc: the inc rests on the full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::FAILED}, {2, Fate::RECORDED}},
     1, true},
    {"full, inc, inc, cumulative whose driver was killed at its commit, inc: its note tells level 1",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::KILLED}, {2, Fate::RECORDED}},
     1, true},
    {"full, inc, inc, cumulative whose stream broke, inc: level 3, as the filer dated nothing",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::BROKEN}, {2, Fate::RECORDED}},
     3, false},
    // The cumulative's note, left as the filer dated its level, cannot be
    // read: only a full holds what it alone held.
    {"full, inc, inc, cumulative failed at its close, its note emptied, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::FAILED, Damage::EMPTIED},
      {2, Fate::RECORDED}},
     0, true},
    {"full, inc, inc, cumulative failed at its close, its note cut in half, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::FAILED, Damage::CUT},
      {2, Fate::RECORDED}},
     0, true},
    {"full, inc, inc, cumulative failed at its close, its note garbage, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::FAILED, Damage::GARBAGE},
      {2, Fate::RECORDED}},
     0, true},
    {"full, inc, inc, cumulative failed at its close, its note without volume id, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::FAILED, Damage::NO_VOLUME_ID},
      {2, Fate::RECORDED}},
     0, true},
    // Once the full after it is recorded the note is done with.
    {"full, inc, inc, cumulative failed at its close, its note emptied, inc, inc: a full, then level 1",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {3, Fate::FAILED, Damage::EMPTIED},
      {2, Fate::RECORDED}, {2, Fate::RECORDED}},
     1, false},
    {"full, inc, inc, inc: nothing lost, level 3",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}},
     3, false},
    // The dump dates of the filer volume cannot be read: only a full holds
    // what a run they told of alone held.
    {"full, inc, inc, dump dates garbage, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED, Damage::DATES_GARBAGE}, {2, Fate::RECORDED}},
     0, true},
    // Two records of one filer volume: the filer bases a backup of one on
    // the other's backups too.
    {"full, inc, full of another record of the volume, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {1, Fate::RECORDED, Damage::NONE, "m2"}, {2, Fate::RECORDED}},
     0, true},
    {"full, inc, full of another record through another host record of the filer, inc: a full",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {1, Fate::RECORDED, Damage::NONE, "m2", "h1_again"},
      {2, Fate::RECORDED}},
     0, true},
    {"full, inc, inc of another record after its own full, inc, inc: a full, then level 1",
     {{1, Fate::RECORDED, Damage::NONE, "m2"}, {1, Fate::RECORDED}, {2, Fate::RECORDED},
      {2, Fate::RECORDED, Damage::NONE, "m2"}, {2, Fate::RECORDED}, {2, Fate::RECORDED}},
     1, false},
    {"full, inc, full of another record killed at its commit, inc: a full, from its note",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {1, Fate::KILLED, Damage::NONE, "m2"}, {2, Fate::RECORDED}},
     0, true},
    // Its note stays until that record runs again; it came before the full
    // it forced and bounds nothing after it.
    {"full, inc, full of another record killed at its commit, inc, inc: a full, then level 1",
     {{1, Fate::RECORDED}, {2, Fate::RECORDED}, {1, Fate::KILLED, Damage::NONE, "m2"}, {2, Fate::RECORDED},
      {2, Fate::RECORDED}},
     1, false},
    {"full of another record, full, inc, inc: level 2, the other's full came before",
     {{1, Fate::RECORDED, Damage::NONE, "m2"}, {1, Fate::RECORDED}, {2, Fate::RECORDED}, {2, Fate::RECORDED}},
     2, false},
};

INSTANTIATE_TEST_SUITE_P(LostRuns, Dump_Chain_Test, ::testing::ValuesIn(DUMP_CHAIN_CASES),
                         test::Row_Test_Name());

}  // namespace
