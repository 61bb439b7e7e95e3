// Two agent hosts back up one volume through one catalog: each host has its
// own product root (upstream settings, access key, job folders, volume
// lock) and its own tapesrvd on port 10000, host A's on 127.0.0.1 and host
// B's on 127.0.0.2 of one private network namespace. The volume lock holds
// on one host only, so the hosts' runs of the volume overlap; what each
// reports done must restore.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "driver_run.h"
#include "restore_fixture.h"

namespace {

using test::Driver_Run;
using test::filer;
using test::run_folders_in;
using test::image;

namespace fs = std::filesystem;

const char* const KEY_B = "host-b-access-key";
const char* const ADDRESS_B = "127.0.0.2";

const test::Data_Service_Image FULL_IMAGE = image(test::Restore_Fixture::FULL_BYTES, 51);
const test::Data_Service_Image INCREMENTAL_A = image((1 << 20) + 13, 52);
const test::Data_Service_Image INCREMENTAL_B = image((1 << 20) + 17, 53);

class Two_Hosts_Job_Test : public test::Restore_Fixture {
 protected:
  // Host A's root is this process's; host B's is a folder beside it.
  void SetUp() override {
    Restore_Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    prepare_root(root_b(), KEY_B);
    access_keys_.push_back(KEY_B);
  }

  void TearDown() override {
    if (tapesrvd_b_) tapesrvd_b_->stop(SIGTERM, WAIT_MS);
    Restore_Fixture::TearDown();
  }

  // Host A's filer "h1" backs up the full, then A's incremental; host B's
  // "h2" B's incremental, stalling after `b_stall_at` bytes. Each replays
  // the full and its own incremental in a restore. B's filer.
  test::Ndmp_Data_Service& add_filers(uint64_t b_stall_at = UINT64_MAX) {
    test::Data_Service_Config a = filer();
    a.backups = {FULL_IMAGE, INCREMENTAL_A};
    a.recovers = {FULL_IMAGE, INCREMENTAL_A};
    add_filer("h1", a);
    test::Data_Service_Config b = filer();
    b.image = INCREMENTAL_B;
    b.image.stall_at = b_stall_at;
    b.recovers = {FULL_IMAGE, INCREMENTAL_B};
    return add_filer("h2", b);
  }

  // The stand-in and host A's tapesrvd, then host B's settings and tapesrvd.
  void start_hosts() {
    ASSERT_NO_FATAL_FAILURE(start_services());
    write_upstream(root_b(), server_->port());
    tapesrvd_b_ = start_tapesrvd(root_b(), ADDRESS_B);
  }

  std::string root_b() const { return tmp_.file("host-b"); }
  // The environment of a job driver of host B.
  std::vector<std::string> on_b() const { return {"VELLISK3_ROOT=" + root_b()}; }

  // The name of the image that host B's run of definition `id` gave its
  // tape, from its description file; empty while there is none.
  std::string image_named_on_b(const std::string& id) const {
    std::error_code error;
    for (const std::string& run : run_folders_in(root_b() + TMP_FOLDER + "/" + id))
      for (const auto& e : fs::directory_iterator(run, error)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) return name.substr(0, name.size() - 5);
      }
    return std::string();
  }

  // Host A's incremental into "p1" and host B's into "p2", B's of the filer
  // of `b_host`, at once; their commits are held until both have come, so
  // that both take number 2. The runs, A's first.
  std::vector<Driver_Run> incrementals_together(const std::string& b_host) {
    std::mutex lock;
    std::condition_variable all_came;
    int commits = 0;
    std::vector<int64_t> numbers;  // of the sets committed
    test::Proxy_Server proxy(
        server_->port(),
        {{"/k2/r/v2/sets/commit", [&](test::Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
            json_spirit::Value set;
            int64_t seq = -1;
            if (json_spirit::parse_json(req.body, set) && set.type() == json_spirit::obj_type)
              json_spirit::object_get(set.get_obj(), "seq", seq);
            {
              std::unique_lock<std::mutex> held(lock);
              ++commits;
              numbers.push_back(seq);
              all_came.notify_all();
              all_came.wait_for(held, std::chrono::milliseconds(WAIT_MS), [&] { return commits >= 2; });
            }
            self.forward(req, res);
          }}});
    point_upstream_at(proxy.port());
    write_upstream(root_b(), proxy.port());
    const std::vector<Driver_Run> runs = drive_together(
        {backup_definition("inc-a", 2), backup_definition("inc-b", 2, b_host, "p2", ADDRESS_B)}, {{}, on_b()});
    point_upstream_at(server_->port());
    write_upstream(root_b(), server_->port());
    EXPECT_GE(commits, 2);
    for (int64_t seq : numbers) EXPECT_EQ(seq, 2);
    return runs;
  }

  std::unique_ptr<test::Child> tapesrvd_b_;
};

// Host B's incremental takes number 2 and opens its tape, then its filer
// stalls; host A's incremental takes number 2 as well (B's image is not
// published yet), publishes its image under that name and commits. Then
// B's tape connection breaks before any close is answered: B cannot tell
// whether an image of its name is its own, so it removes none, and A's set
// restores byte for byte.
TEST_F(Two_Hosts_Job_Test, BrokenTapeConnectionLeavesTheOtherHostsImage) {
  test::Ndmp_Data_Service& filer_b = add_filers(256 << 10);
  ASSERT_NO_FATAL_FAILURE(start_hosts());
  back_up("full", 1);

  const std::string b_path = definition_file("b.json", backup_definition("inc-b", 2, "h2", "p1", ADDRESS_B));
  std::future<Driver_Run> b_run =
      std::async(std::launch::async, [&] { return test::run_jobdriver(b_path, {}, on_b()); });
  std::string b_image;
  const bool b_streams = test::wait_until(
      [&] {
        const std::vector<int> seen = filer_b.messages();
        b_image = image_named_on_b("inc-b");
        return std::count(seen.begin(), seen.end(), DATA_START_BACKUP) == 1 && !b_image.empty();
      },
      WAIT_MS);
  const Driver_Run a_run = drive(backup_definition("inc-a", 2));
  // B's tapesrvd session child dies: B's tape connection breaks.
  const std::vector<pid_t> sessions = test::children_of(tapesrvd_b_->pid());
  for (pid_t session : sessions) kill(session, SIGKILL);
  const Driver_Run b_done = b_run.get();

  ASSERT_TRUE(b_streams);
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(a_run.status, 0) << a_run.output;
  EXPECT_EQ(b_done.status, 1) << b_done.output;
  const json_spirit::Object a_set = set_record(a_run.run);
  ASSERT_FALSE(a_set.empty());
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(a_set, "seq"), 2);
  // A's image has the name B had given its own, and is still there.
  const json_spirit::Array& vols = json_spirit::object_get_array_or_throw(a_set, "vols");
  ASSERT_EQ(vols.size(), 1u);
  const std::string a_image = json_spirit::object_get_str_or_throw(vols[0].get_obj(), "bak");
  EXPECT_EQ(a_image, b_image);
  EXPECT_TRUE(fs::exists(pool_folder("p1") + "/" + json_spirit::object_get_str_or_throw(a_set, "uri") + "/" + a_image));
  restore_expecting(a_run.run, {FULL_IMAGE, INCREMENTAL_A});
}

// On a full in pool "p1", host A's incremental into "p1" and host B's into
// "p2" run at once and both take number 2: their commits are held until
// both have come. Every run that reports success restores its own bytes.
TEST_F(Two_Hosts_Job_Test, IncrementalsIntoTwoPoolsRestoreWhenReportedDone) {
  pools_ = {"p1", "p2"};
  add_filers();
  ASSERT_NO_FATAL_FAILURE(start_hosts());
  back_up("full", 1);

  const std::vector<Driver_Run> runs = incrementals_together("h2");

  const struct {
    const char* host;
    test::Data_Service_Image own;
  } hosts[] = {{"h1", INCREMENTAL_A}, {"h2", INCREMENTAL_B}};
  int done = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(hosts[i].host);
    if (runs[i].status != 0) continue;
    ++done;
    restore_expecting(runs[i].run, {FULL_IMAGE, hosts[i].own}, hosts[i].host);
  }
  EXPECT_GE(done, 1);
}

// One dump filer, backed up by both hosts: on A's full, A's incremental
// into "p1", then changes, then B's into "p2", both under number 2. A's
// commit is held until B's has come and goes first: a number names one set
// of a chain, so B's is refused and kept, while the filer dated level 1
// last for B's. The next incremental runs on B, the one host that sees the
// kept run (A would see it only through an image in its own pool): one
// built on the kept run's date would miss the changes between A's and B's,
// so every restore is whole only while no change is lost.
TEST_F(Two_Hosts_Job_Test, OneFilerTwoPoolsEveryRunReportedDoneRestoresWhole) {
  pools_ = {"p1", "p2"};
  test::Data_Service_Config config = filer();
  config.dump_dates = true;
  config.change_bytes = 1024;
  test::Ndmp_Data_Service& f = add_filer("h1", config);
  ASSERT_NO_FATAL_FAILURE(start_hosts());
  const uint64_t at_full = f.make_changes(VOLUME, 3);
  const std::string full = back_up("full", 1);

  std::mutex lock;
  std::condition_variable turn;
  int commits = 0, forwarded = 0;
  test::Proxy_Server proxy(
      server_->port(),
      {{"/k2/r/v2/sets/commit", [&](test::Proxy_Server& self, const httplib::Request& req, httplib::Response& res) {
          std::unique_lock<std::mutex> held(lock);
          const int mine = commits++;
          turn.notify_all();
          turn.wait_for(held, std::chrono::milliseconds(WAIT_MS), [&] { return commits >= 2 && forwarded == mine; });
          self.forward(req, res);
          ++forwarded;
          turn.notify_all();
        }}});
  point_upstream_at(proxy.port());
  write_upstream(root_b(), proxy.port());
  const uint64_t at_a = f.make_changes(VOLUME, 3);
  const std::string a_path = definition_file("inc-a.json", backup_definition("inc-a", 2));
  std::future<Driver_Run> a_run = std::async(std::launch::async, [&] { return test::run_jobdriver(a_path); });
  bool a_came = false;
  {
    // A's backup is done and its number taken once its commit has come.
    std::unique_lock<std::mutex> held(lock);
    a_came = turn.wait_for(held, std::chrono::milliseconds(WAIT_MS), [&] { return commits >= 1; });
  }
  f.make_changes(VOLUME, 3);
  const Driver_Run b_run = test::run_jobdriver(
      definition_file("inc-b.json", backup_definition("inc-b", 2, "h1", "p2", ADDRESS_B)), {}, on_b());
  const Driver_Run a_done = a_run.get();
  point_upstream_at(server_->port());
  write_upstream(root_b(), server_->port());
  ASSERT_TRUE(a_came);
  ASSERT_EQ(a_done.status, 0) << a_done.output;
  EXPECT_EQ(b_run.status, 1) << b_run.output;
  restore_whole(a_done.run, at_a);

  const uint64_t at_next = f.make_changes(VOLUME, 3);
  const Driver_Run next = test::run_jobdriver(
      definition_file("next.json", backup_definition("next", 2, "h1", "p2", ADDRESS_B)), {}, on_b());
  ASSERT_EQ(next.status, 0) << next.output;
  restore_whole(next.run, at_next);
  restore_whole(full, at_full);
}

}  // namespace
