// What the tape server says about a failure reaches the job: a small tape
// server on port 10000 in a private network namespace posts a storage
// error the way tapesrvd does, then refuses the tape; the job driver runs
// a backup and a restore against it with the test filer and the
// product-server stand-in, and its log and its alert must carry the text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/core/ndmconn.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"
#include "platform/catalog/catalog_operator.h"
#include "platform/catalog/ndmp_backup_set.h"
#include "platform/json_value/json_writer.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/upstream_settings.h"
#include "platform/websvc/websocket_options.h"
#include "driver_run.h"
#include "product_server_process.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

const char* const ACCESS_KEY = "tape-error-access-key";
// The tape server posts this text, and the test looks for it verbatim in the driver's output, both
// inside the alert's params and after "Tape agent error: ".
const char* const STORAGE_ERROR = "No space left on device";
// Serves both as the connection's stall limit and as the wait for each next request, so a client
// silent this long ends its connection.
const int WAIT_MS = 10000;

// A tape server whose storage is full: it opens and authenticates any
// client in the version asked for and answers every request with success,
// but at TAPE_OPEN it posts the storage error as an error log post of the
// connection's version (LOG_LOG in version 2) and refuses the open.
class Failing_Tape_Server {
 public:
  Failing_Tape_Server() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets the bind succeed while an earlier connection on the port is still in
    // TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(NDMA_DAEMON_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If bind or listen fails, listening_ stays false and no thread starts; the test asserts
    // listening() before it drives any job.
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { run(); });
  }
  ~Failing_Tape_Server() {
    // run checks stop_ between 100 ms polls and serve checks it between requests, so the join can
    // wait up to WAIT_MS while a connection is idle.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool listening() const { return listening_; }
  // The server thread increments this while the test thread reads it, hence the atomic.
  int opens_refused() const { return refused_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout lets the loop notice stop_. Connections are served one at a time on this
      // thread, so a second client waits in the backlog until the first ends.
      if (poll(&p, 1, 100) <= 0) continue;
      const int conn_fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn_fd >= 0) serve(conn_fd);
    }
  }

  // One connection to its end, a request at a time; the connection closes
  // the socket.
  void serve(int conn_fd) {
    ndmconn* conn = ndmconn_initialize(nullptr, "#P");
    // No connection owns the socket yet, so it is closed here.
    if (!conn) return (void)close(conn_fd);
    conn->stall_limit_ms = WAIT_MS;
    ndmconn_accept(conn, conn_fd);
    // One counter numbers both replies and posted log messages. If TAPE_OPEN arrives while it is
    // 5, the post goes out as 5, the reply as 6, and the next request starts at 7.
    for (unsigned long sequence = 1; !stop_; ++sequence) {
      pollfd p{conn_fd, POLLIN, 0};
      // A timeout or a poll error ends the connection.
      if (poll(&p, 1, WAIT_MS) <= 0) break;
      ndmp_msg_buf request;
      if (ndmconn_recv_nmb(conn, &request) != 0) break;
      // This is read before answer and the free, because the request is gone afterwards; the close
      // is still answered before the loop ends.
      const bool closing = request.header.message == NDMP0_CONNECT_CLOSE;
      answer(conn, request, sequence);
      ndmnmb_free(&request);
      if (closing) break;
    }
    // Per the comment above serve, destructing the connection also closes conn_fd.
    ndmconn_destruct(conn);
  }

  void answer(ndmconn* conn, ndmp_msg_buf& request, unsigned long& sequence) {
    // The version is taken from the request before a CONNECT_OPEN changes conn->protocol_version
    // for the messages that follow.
    const int version = request.protocol_version;
    ndmp_msg_buf reply;
    std::memset(&reply, 0, sizeof reply);
    reply.protocol_version = request.protocol_version;
    reply.header.message_type = NDMP0_MESSAGE_REPLY;
    reply.header.message = request.header.message;
    reply.header.reply_sequence = request.header.sequence;
    if (request.header.message == NDMP0_CONNECT_OPEN) {
      // The reply goes out in the version it was asked in.
      conn->protocol_version = static_cast<char>(request.body.ndmp4_connect_open_request_body.protocol_version);
    } else if (static_cast<int>(request.header.message) == NDMP9_TAPE_OPEN) {
      // The log post is sent before the reply, so the client already holds the error text when it
      // reads the refusal.
      post_storage_error(conn, version, sequence++);
      ndmnmb_set_reply_error(&reply, NDMP9_IO_ERR);
      ++refused_;
    }
    const ndmp_xdr_message_table* row = ndmp_xmt_lookup(version, request.header.message);
    // Only requests whose message has a reply routine in the table are answered. Every reply
    // except TAPE_OPEN's keeps its zeroed error field.
    if (request.header.message_type != NDMP0_MESSAGE_REQUEST || !row || !row->xdr_reply) return;
    reply.header.sequence = sequence;
    ndmconn_send_nmb(conn, &reply);
  }

  // Version 2 has no LOG_MESSAGE, so the post is sent as LOG_LOG carrying only the text. Other
  // versions build a version-9 LOG_MESSAGE of type NDMP9_LOG_ERROR and translate it into the
  // connection's version.
  static void post_storage_error(ndmconn* conn, int version, unsigned long sequence) {
    char* text = const_cast<char*>(STORAGE_ERROR);
    ndmp_msg_buf post;
    std::memset(&post, 0, sizeof post);
    post.protocol_version = static_cast<unsigned char>(version);
    post.header.message_type = NDMP0_MESSAGE_REQUEST;
    post.header.sequence = sequence;
    if (version == 2) {
      post.header.message = static_cast<ndmp0_message>(NDMP2_LOG_LOG);
      post.body.ndmp2_log_log_request_body.entry = text;
      ndmconn_send_nmb(conn, &post);
      return;
    }
    ndmp_msg_body body9;
    std::memset(&body9, 0, sizeof body9);
    body9.ndmp9_log_message_request_body.log_type = NDMP9_LOG_ERROR;
    body9.ndmp9_log_message_request_body.entry = text;
    const reqrep_xlate* x = ndmp_reqrep_by_v9(reqrep_xlate_lookup_version(version), NDMP9_LOG_MESSAGE);
    // With no translation for the version, nothing is posted, but the open is still refused.
    if (!x) return;
    post.header.message = static_cast<ndmp0_message>(x->vx_message);
    if (x->request_9tox(&body9, &post.body) >= 0) ndmconn_send_nmb(conn, &post);
    // The version-2 path returns before this free, because its body holds only the constant text.
    ndmnmb_free(&post);
  }

  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

class Tape_Error_Job_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root the test is skipped rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    std::string why;
    // A private namespace keeps port 10000 and the loopback filers apart from anything else on the
    // host.
    ASSERT_TRUE(test::enter_private_netns(&why)) << why;
    const std::string root = tmp_.path();
    for (const char* folder : {"/pool", "/etc/opt/brenvik/vellisk3/agent/ndmp", "/var/opt/brenvik/vellisk3/agent/tmp"})
      fs::create_directories(root + folder);
    std::ofstream(root + "/access_key") << ACCESS_KEY << "\n";

    Array hosts;
    // One test filer is started per version, each on its own port. Host uuid "h<version>" matches
    // the host_id that common writes, so a job's version picks its filer.
    for (int version : {2, 3, 4}) {
      test::Data_Service_Config config;
      config.highest_version = version;
      test::Data_Service_Fs vol0;
      vol0.logical_device = "/vol/vol0";
      vol0.status = "online";
      config.file_systems = {vol0};
      std::unique_ptr<test::Ndmp_Data_Service> filer(new test::Ndmp_Data_Service(config));
      ASSERT_TRUE(filer->start());
      hosts.push_back(Object{{"uuid", "h" + std::to_string(version)},
                             {"protocol_version", version},
                             {"address", "127.0.0.1"},
                             {"port", filer->port()},
                             {"auth_type", "text"},
                             {"username", "ndmp"},
                             {"password", "secret"}});
      // The filers are held here so they keep running until the fixture ends.
      filers_.push_back(std::move(filer));
    }
    Object seed;
    seed["access_keys"] = Array{Value(ACCESS_KEY)};
    seed["pools"] = Array{Object{{"uuid", "p1"}, {"url", "file://" + root + "/pool"}}};
    seed["hosts"] = hosts;
    seed["resources"] = Array{Object{
        {"minor_resource_id", "m1"}, {"name", "vol0"}, {"backup_type", "dump"}, {"entries", Array{Value("/vol/vol0")}}}};
    ASSERT_TRUE(json_spirit::dump_json(tmp_.file("seed.json").c_str(), Value(seed)));
    server_.reset(new test::Product_Server_Process({"--db", tmp_.file("catalog.db"), "--seed", tmp_.file("seed.json")}));
    ASSERT_GT(server_->port(), 0);
    std::ofstream(root + UPSTREAM_SETTINGS_FILE) << R"({"host": "127.0.0.1", "port": )" << server_->port()
                                                 << R"(, "access_key_file": ")" << tmp_.file("access_key") << "\"}";
    WebSocket_Options::instance()->host("127.0.0.1");
    WebSocket_Options::instance()->port(static_cast<uint16_t>(server_->port()));
    Host_Manager::instance()->access_key(ACCESS_KEY);

    // A full backup of the volume for the restores to replay.
    NDMP_Backup_Set set;
    set.uuid = "set-1";
    set.resource_uuid = "src1";
    set.minor_resource_id = "m1";
    set.incarnation = "set-1";
    set.subtype = "full";
    set.uri = "src1/m1/set-1";
    set.backup_type = "dump";
    set.seq = 1;
    // 1 << 20 is 1048576, which also matches the storage size given to pool p1.
    set.size = 1 << 20;
    set.vols = R"([{"vol": "/vol/vol0", "bak": "x.1.bak"}])";
    set.add_storage(Backup_Set_Storage("p1", 1 << 20));
    Catalog_Operator catalog(-1, 3);
    // The restore definitions name this set through source id src1 and catalog_uuid "set-1".
    ASSERT_TRUE(catalog.commit(set, true)) << catalog.error();
  }

  test::Driver_Run drive(const std::string& text) {
    const std::string path = tmp_.file("definition.json");
    // The file is truncated, so each run reads only its own definition.
    std::ofstream(path, std::ios::trunc) << text;
    return test::run_jobdriver(path);
  }

  // Returns the shared head of a definition, ending in a comma for the caller to append target and
  // source. For example, ("b2", 1, 2) gives id "b2", type 1 and host_id "h2". tapesrvd_address
  // sends the tape traffic to loopback, where Failing_Tape_Server listens.
  static std::string common(const std::string& id, int type, int version) {
    return R"({"id": ")" + id + R"(", "uid": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "type": )" +
           std::to_string(type) + R"(, "subtype": 1, "name": "n", "host_id": "h)" + std::to_string(version) +
           R"(", "agent": "agent-1", "max_seconds_retry": 3, "options": {"tapesrvd_address": "127.0.0.1"},)";
  }

  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  test::Scoped_Env component_{"COMPONENT", "agent"};
  std::vector<std::unique_ptr<test::Ndmp_Data_Service>> filers_;
  std::unique_ptr<test::Product_Server_Process> server_;
};

TEST_F(Tape_Error_Job_Test, StorageErrorShownInTheLogAndTheAlert) {
  // A single tape server serves all six jobs, so its refused count keeps rising across them.
  Failing_Tape_Server tape;
  ASSERT_TRUE(tape.listening());
  int opens = 0;
  for (int version : {2, 3, 4}) {
    // Type 1 jobs are backups expecting alert "11", and type 2 jobs are restores expecting alert
    // "12".
    const struct Job {
      const char* name;
      std::string definition;
      const char* alert;
    } jobs[] = {
        {"backup",
         common("b" + std::to_string(version), 1, version) +
             R"( "target": {"id": "p1", "device_id": ""}, "source": {"id": "src1", "minor_resource_id": "m1"}})",
         "11"},
        {"restore",
         common("r" + std::to_string(version), 2, version) +
             R"( "target": {"id": "p1", "device_id": "", "location": "/vol/vol0"},)"
             R"( "source": {"id": "src1", "catalog_uuid": "set-1", "entries": ["/vol/vol0"]}})",
         "12"},
    };
    for (const Job& job : jobs) {
      SCOPED_TRACE(std::string(job.name) + " in version " + std::to_string(version));
      const test::Driver_Run r = drive(job.definition);
      EXPECT_EQ(r.status, 1) << r.output;
      // Each job must reach exactly one TAPE_OPEN: the count is 1 after the version-2 backup and 6
      // after the version-4 restore.
      EXPECT_EQ(tape.opens_refused(), ++opens) << r.output;
      EXPECT_EQ(r.alerts, std::vector<std::string>{job.alert}) << r.output;
      // The alert carries the text, and the job's log says it.
      EXPECT_NE(r.output.find(std::string(R"("params":[")") + STORAGE_ERROR + "\"]"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(std::string("Tape agent error: ") + STORAGE_ERROR), std::string::npos) << r.output;
    }
  }
}

}  // namespace
