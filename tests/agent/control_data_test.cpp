// The control agent's data-service requests against our test filer, with
// the test standing in for the mover at the far end of the image stream:
// versions 2, 3 and 4, the order of the connection requests, whole images
// both ways, the filer's knobs (halt reason, reset, stall, held stream,
// file-history flood), and what its dump-date mode refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "support/dump_image.h"
#include "support/ndmp_data_service.h"
#include "support/wait_until.h"

namespace {

using test::Data_Service_Config;
using test::Data_Service_Outcome;
using test::Dump_Image;
using test::Image_Pattern;
using test::Ndmp_Data_Service;

// The limit, in milliseconds, for every wait expected to succeed: accepting the data connection,
// reading a stream that should end, and waiting for the filer's halt. The timing test also uses it
// as its upper bound.
const int GENEROUS_MS = 10000;

// The mover's end of the image stream, played by the test.
class Mover_End {
 public:
  // Opens the listener at construction, so the fixture's mover_ already has a port when start()
  // reads addr().
  Mover_End() { open(); }
  ~Mover_End() { close_all(); }
  Mover_End(const Mover_End&) = delete;
  Mover_End& operator=(const Mover_End&) = delete;
  // A fresh listening socket for the next round.
  void reset() {
    // The new listener binds a fresh ephemeral port, so any addr() handed out earlier is stale:
    // start(), or the caller as in DumpRecoverChecksTheImage, must give the session addr() again.
    close_all();
    open();
  }
  void open() {
    // sin_port is left zero, so bind takes an ephemeral port on loopback, which getsockname reads
    // back; port_ is set only if every step succeeds.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // A backlog of one: each round expects a single connection from the filer.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  // Marks both descriptors closed after closing them, so a reset() followed by the destructor
  // closes nothing twice.
  void close_all() {
    if (fd_ >= 0) close(fd_);
    if (peer_ >= 0) close(peer_);
    fd_ = peer_ = -1;
  }
  // ip_addr and port are given in host byte order, unlike the sockaddr built in open(); the listen
  // test likewise converts the filer's address with htonl/htons before connecting.
  ndmp9_addr addr() const {
    ndmp9_addr a;
    memset(&a, 0, sizeof a);
    a.addr_type = NDMP9_ADDR_TCP;
    a.ndmp9_addr_u.tcp_addr.ip_addr = INADDR_LOOPBACK;
    a.ndmp9_addr_u.tcp_addr.port = port_;
    return a;
  }
  // Waits up to GENEROUS_MS for the filer to connect; a timeout or a failed accept gives false. It
  // is called once per round, and reset() closes the previous peer.
  bool accept_peer() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, GENEROUS_MS) != 1) return false;
    peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // Reads until the end of the stream, a reset, or `quiet_ms` without a
  // byte; `ended` tells whether the stream ended (orderly or not).
  std::vector<unsigned char> receive(int quiet_ms, bool* ended, bool* reset) {
    // Bytes accumulate across reads until a quiet spell or the end. For example, with a stall at 1
    // << 20 the filer sends 1048576 bytes and stops, and after 500 ms of quiet this returns them
    // with both flags false.
    std::vector<unsigned char> out;
    std::vector<unsigned char> buf(1 << 16);
    *ended = *reset = false;
    for (;;) {
      pollfd p = {peer_, POLLIN, 0};
      // Quiet for quiet_ms (or a failed poll) returns what arrived so far with ended still false.
      if (poll(&p, 1, quiet_ms) != 1) return out;
      ssize_t n = recv(peer_, buf.data(), buf.size(), 0);
      // Zero is an orderly close; a negative result counts as an end too, and as a reset only when
      // errno is ECONNRESET.
      if (n <= 0) {
        *ended = true;
        *reset = n < 0 && errno == ECONNRESET;
        return out;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
  }
  // Loops over partial sends until all of data is out; any failed or zero-byte send gives false.
  bool send_all(const std::vector<unsigned char>& data) {
    for (size_t at = 0; at < data.size();) {
      // MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE.
      ssize_t n = send(peer_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  void finish() {
    // Shuts only the write side: the filer reads the end of the image stream, which is how a
    // recover sees a whole or a short image.
    if (peer_ >= 0) shutdown(peer_, SHUT_WR);
  }

 private:
  // The listening socket, -1 when closed.
  int fd_ = -1;
  // The connection accepted from the filer, -1 until accept_peer() succeeds.
  int peer_ = -1;
  // The listener's port in host order, as reported by getsockname.
  uint16_t port_ = 0;
};

// Builds the first `length` bytes of the pattern chunk by chunk: at() is given the offset reached
// and the bytes still wanted, and reports in n how many it returned.
std::vector<unsigned char> image(const Image_Pattern& pattern, uint64_t length) {
  std::vector<unsigned char> out;
  out.reserve(length);
  while (out.size() < length) {
    size_t n = 0;
    const unsigned char* p = pattern.at(out.size(), length - out.size(), &n);
    out.insert(out.end(), p, p + n);
  }
  return out;
}

// Each test builds a filer and a control session with start(); table-driven tests call TearDown()
// at the top of every row to drop the previous pair.
class Control_Data : public ::testing::Test {
 protected:
  // Forces the requested version and text authentication onto the config, starts the filer, points
  // the job's data agent at it over TCP with the config's account, connects, and aims the
  // session's mover address at mover_. An ASSERT failing here returns only from start(), not from
  // the calling test.
  void start(int version, const Data_Service_Config& base = Data_Service_Config()) {
    Data_Service_Config c = base;
    c.highest_version = version;
    c.auth_types = {test::WIRE_AUTH_TEXT};
    service_ = std::make_unique<Ndmp_Data_Service>(c);
    ASSERT_TRUE(service_->start());
    sess_ = agent_test::new_session(&log_);
    ndmagent& a = sess_->control_acb.job.data_agent;
    a.conn_type = NDMCONN_TYPE_REMOTE;
    snprintf(a.host, sizeof a.host, "127.0.0.1");
    a.port = service_->port();
    snprintf(a.account, sizeof a.account, "%s", c.account.c_str());
    snprintf(a.password, sizeof a.password, "%s", c.password.c_str());
    a.auth_type = 't';
    sess_->control_acb.job.bu_type = bu_type_;
    ASSERT_EQ(ndmca_connect_data_agent(sess_.get()), 0);
    // Set after the connection is made; tests that reset mover_ without calling start() must set
    // it again.
    sess_->control_acb.mover_addr = mover_.addr();
  }
  // Runs before every row as well as after the test, so it checks each pointer and may run twice
  // on the same objects after the last row.
  void TearDown() override {
    if (sess_) sess_->plumb.release_connections();
    if (service_) service_->stop();
  }

  // The data-service messages the filer recorded, in order.
  std::vector<test::Data_Service_Request> data_requests() const {
    // Keeps only messages numbered 0x400 through 0x4ff, the range of the GET_STATE, START_BACKUP
    // and DATA_CONNECT numbers used below, dropping the connect and authentication traffic.
    std::vector<test::Data_Service_Request> out;
    for (const auto& r : service_->requests())
      if (r.message >= 0x400 && r.message < 0x500) out.push_back(r);
    return out;
  }

  // A filer that does not halt within GENEROUS_MS is a non-fatal failure, and the outcome returned
  // is then default-constructed.
  Data_Service_Outcome halted() {
    Data_Service_Outcome out;
    EXPECT_TRUE(service_->wait_for_halt(&out, GENEROUS_MS));
    return out;
  }

  // Joins the session log as "tag: text" lines, appended to failing assertions.
  std::string log_text() const {
    std::string out;
    for (const auto& line : log_.lines) out += line.tag + ": " + line.text + "\n";
    return out;
  }

  // Backup type copied into every job by start().
  char bu_type_[5] = "dump";
  agent_test::Session_Log log_;
  std::unique_ptr<Ndmp_Data_Service> service_;
  std::unique_ptr<ndm_session> sess_;
  Mover_End mover_;
};

// A filer that answers nothing after logging in fails the call within the
// reply limit instead of holding the job.
TEST_F(Control_Data, SilentFilerFailsTheCallInTime) {
  // The limit is a global; every later check is non-fatal, so the restore at the end always runs.
  const int saved = ndmca_reply_limit_ms;
  ndmca_reply_limit_ms = 300;
  Data_Service_Config c;
  // The filer accepts the login and then never replies, so only the reply limit can end the call.
  c.silence = test::Data_Service_Silence::AFTER_AUTH;
  start(4, c);
  // The bound is loose: it separates a call that gives up after roughly 300 ms from one that waits
  // indefinitely.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_NE(ndmca_data_get_state(sess_.get()), 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(took, GENEROUS_MS);
  ndmca_reply_limit_ms = saved;
}

TEST_F(Control_Data, ConnectionRequestsFollowTheVersion) {
  // Message numbers as the filer records them.
  enum { GET_STATE = 0x400, START_BACKUP = 0x401, DATA_CONNECT = 0x40a };
  struct Row {
    int version;
    std::vector<int> messages;
    int start_addr_type;  // as the filer got it in version 9 terms
  } rows[] = {
      {2, {START_BACKUP, GET_STATE}, NDMP9_ADDR_TCP},
      {3, {DATA_CONNECT, START_BACKUP, GET_STATE}, NDMP9_ADDR_AS_CONNECTED},
      {4, {DATA_CONNECT, START_BACKUP, GET_STATE}, NDMP9_ADDR_AS_CONNECTED},
  };
  // Version 2 starts the backup with a TCP address and no DATA_CONNECT; versions 3 and 4 connect
  // first, so START_BACKUP carries AS_CONNECTED.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    // Drops the previous row's filer and session; on the first row there is none.
    TearDown();
    start(row.version);
    ASSERT_EQ(ndmca_data_start_backup(sess_.get()), 0);
    ASSERT_TRUE(mover_.accept_peer());
    bool ended, reset;
    // The bytes are not checked here; reading to the end lets the filer finish before its requests
    // are compared.
    mover_.receive(GENEROUS_MS, &ended, &reset);
    EXPECT_TRUE(ended);
    halted();
    ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
    std::vector<int> got;
    int start_type = -1;
    for (const auto& r : data_requests()) {
      got.push_back(r.message);
      if (r.message == START_BACKUP) start_type = r.addr_type;
    }
    EXPECT_EQ(got, row.messages);
    EXPECT_EQ(start_type, row.start_addr_type);
    // New listener for the next row; start() hands its port to the new session.
    mover_.reset();
  }
}

TEST_F(Control_Data, BackupStreamsTheImageAndHalts) {
  struct Row {
    int version;
    uint64_t length;
  } rows[] = {{2, 1}, {3, (1 << 20) + 24 + 7}, {4, 5 * 65536 + 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    TearDown();
    Data_Service_Config c;
    c.image.length = row.length;
    // The expected bytes come from the filer's own pattern, so any fixed seed would serve.
    c.image.seed = 7;
    start(row.version, c);
    // Set before the start so the filer receives it and returns it in the result environment along
    // with its DUMP_DATE.
    sess_->control_acb.job.env_tab["FILESYSTEM"] = "/vol/a";
    ASSERT_EQ(ndmca_data_start_backup(sess_.get()), 0);
    ASSERT_TRUE(mover_.accept_peer());
    bool ended, reset;
    std::vector<unsigned char> got = mover_.receive(GENEROUS_MS, &ended, &reset);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(reset);
    EXPECT_TRUE(got == image(service_->pattern(), row.length));
    Data_Service_Outcome out = halted();
    EXPECT_EQ(out.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
    EXPECT_EQ(out.bytes, row.length);
    ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
    EXPECT_EQ(sess_->control_acb.data_state.state, NDMP9_DATA_STATE_HALTED);
    EXPECT_EQ(sess_->control_acb.data_state.bytes_processed, row.length);
    ASSERT_EQ(ndmca_data_get_env(sess_.get()), 0);
    EXPECT_EQ(sess_->control_acb.job.result_env_tab["FILESYSTEM"], "/vol/a");
    EXPECT_EQ(sess_->control_acb.job.result_env_tab["DUMP_DATE"], "1700000000");
    // Stopping a halted filer must return it to idle, which the next get_state confirms.
    EXPECT_EQ(ndmca_data_stop(sess_.get()), 0);
    ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
    EXPECT_EQ(sess_->control_acb.data_state.state, NDMP9_DATA_STATE_IDLE);
    mover_.reset();
  }
}

TEST_F(Control_Data, BackupKnobs) {
  // 3 MiB, so the reset and stall at 1 MiB fall inside the stream.
  const uint64_t LENGTH = 3 << 20;
  struct Row {
    const char* name;
    void (*set)(test::Data_Service_Image&);
    bool ends;         // the mover sees the stream end
    bool reset;        // ... by a reset
    uint64_t bytes;    // what the mover gets
    int state;         // the filer's state afterwards
    int halt_reason;
  } rows[] = {
      {"error halt", [](test::Data_Service_Image& i) { i.halt_reason = NDMP9_DATA_HALT_INTERNAL_ERROR; }, true,
       false, LENGTH, NDMP9_DATA_STATE_HALTED, NDMP9_DATA_HALT_INTERNAL_ERROR},
      {"reset", [](test::Data_Service_Image& i) { i.reset_at = 1 << 20; }, true, true, 0,
       NDMP9_DATA_STATE_HALTED, NDMP9_DATA_HALT_CONNECT_ERROR},
      {"stall", [](test::Data_Service_Image& i) { i.stall_at = 1 << 20; }, false, false, 1 << 20,
       NDMP9_DATA_STATE_ACTIVE, NDMP9_DATA_HALT_NA},
      {"held stream",
       [](test::Data_Service_Image& i) {
         // Halts with an error but keeps the stream open, so the mover receives all 3 MiB yet sees
         // no end within 500 ms.
         i.halt_reason = NDMP9_DATA_HALT_INTERNAL_ERROR;
         i.halt_keeps_stream = true;
       },
       false, false, LENGTH, NDMP9_DATA_STATE_HALTED, NDMP9_DATA_HALT_INTERNAL_ERROR},
      {"file-history flood", [](test::Data_Service_Image& i) { i.fh_posts = 3000; }, true, false, LENGTH,
       NDMP9_DATA_STATE_HALTED, NDMP9_DATA_HALT_SUCCESSFUL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    Data_Service_Config c;
    c.image.length = LENGTH;
    // Each row changes one image setting on a default config.
    row.set(c.image);
    start(4, c);
    ASSERT_EQ(ndmca_data_start_backup(sess_.get()), 0);
    ASSERT_TRUE(mover_.accept_peer());
    bool ended, reset;
    // A stream that should end gets GENEROUS_MS; one that should not is read only until 500 ms of
    // quiet.
    std::vector<unsigned char> got = mover_.receive(row.ends ? GENEROUS_MS : 500, &ended, &reset);
    EXPECT_EQ(ended, row.ends);
    EXPECT_EQ(reset, row.reset);
    // A reset may cost the bytes still in flight.
    if (!row.reset) {
      EXPECT_EQ(got.size(), row.bytes);
    }
    // Even a stream cut by a reset must match the pattern from offset 0 for as many bytes as
    // arrived.
    if (!got.empty()) {
      EXPECT_TRUE(service_->pattern().matches(0, got.data(), got.size()));
    }
    ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
    EXPECT_EQ(sess_->control_acb.data_state.state, row.state);
    EXPECT_EQ(sess_->control_acb.data_state.halt_reason, row.halt_reason);
    // Only the stall leaves the filer active: an abort ends it, and the halt reason must then be
    // ABORTED.
    if (row.state == NDMP9_DATA_STATE_ACTIVE) {
      EXPECT_EQ(ndmca_data_abort(sess_.get()), 0);
      ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
      EXPECT_EQ(sess_->control_acb.data_state.halt_reason, NDMP9_DATA_HALT_ABORTED);
    }
    mover_.reset();
  }
}

TEST_F(Control_Data, RecoverChecksTheImage) {
  // 2097152 + 100 = 2097252 bytes. The padded row adds 65436 zeros, making 2162688 bytes, exactly
  // 33 units of 65536.
  const uint64_t LENGTH = (2 << 20) + 100;
  struct Row {
    const char* name;
    int version;
    size_t flip_at;   // a byte changed there; SIZE_MAX none
    uint64_t send;    // bytes sent
    size_t padding;   // zeros after the image
    int halt_reason;
    bool image_ok;
  } rows[] = {
      {"whole v2", 2, SIZE_MAX, LENGTH, 0, NDMP9_DATA_HALT_SUCCESSFUL, true},
      {"whole v3", 3, SIZE_MAX, LENGTH, 0, NDMP9_DATA_HALT_SUCCESSFUL, true},
      {"padded v4", 4, SIZE_MAX, LENGTH, 65536 - 100, NDMP9_DATA_HALT_SUCCESSFUL, true},
      {"one byte wrong", 4, 1500000, LENGTH, 0, NDMP9_DATA_HALT_INTERNAL_ERROR, false},
      {"short", 4, SIZE_MAX, LENGTH - 1, 0, NDMP9_DATA_HALT_CONNECT_ERROR, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    Data_Service_Config c;
    c.image.length = LENGTH;
    start(row.version, c);
    // Static, because the name table holds these pointers rather than copies and the strings must
    // outlive each row.
    static char a[] = "/a", b[] = "/b";
    ndm_nlist_table& nl = sess_->control_acb.job.nlist_tab;
    nl.n_nlist = 2;
    nl.nlist[0].original_path = nl.nlist[0].destination_path = a;
    nl.nlist[1].original_path = nl.nlist[1].destination_path = b;
    ASSERT_EQ(ndmca_data_start_recover(sess_.get()), 0) << log_text();
    ASSERT_TRUE(mover_.accept_peer());
    std::vector<unsigned char> data = image(service_->pattern(), row.send);
    // Flips one bit of byte 1500000, well inside the 2097252-byte image.
    if (row.flip_at != SIZE_MAX) data[row.flip_at] ^= 0x40;
    // Padding is appended after any flip, so the zeros themselves are never changed.
    data.resize(data.size() + row.padding, 0);
    EXPECT_TRUE(mover_.send_all(data));
    // The end of stream is what tells the filer the image is complete; in the short row it arrives
    // one byte early.
    mover_.finish();
    Data_Service_Outcome out = halted();
    EXPECT_EQ(out.operation, NDMP9_DATA_OP_RECOVER);
    EXPECT_EQ(out.halt_reason, row.halt_reason);
    EXPECT_EQ(out.image_ok, row.image_ok);
    // Each version spells a name its own way; one LOG_FILE per name.
    EXPECT_EQ(out.names.size(), 2u);
    mover_.reset();
  }
}

// A filer config with dump_dates set, the mode of the two dump tests below.
Data_Service_Config dump_filer() {
  Data_Service_Config c;
  c.dump_dates = true;
  return c;
}

// A dump filer needs to know what to back up, at which level, and whether
// to keep the date: a backup it cannot take so is refused at its start.
TEST_F(Control_Data, DumpBackupWithAnUnusableEnvironmentIsRefused) {
  const struct Row {
    const char* name;
    const char* variable;
    const char* value;
  } rows[] = {
      {"level 10", "LEVEL", "10"},
      {"a level that is no number", "LEVEL", "1a"},
      {"a negative level", "LEVEL", "-1"},
      {"an empty level", "LEVEL", ""},
      {"an update that is no yes or no", "UPDATE", "maybe"},
      {"no file system", "FILESYSTEM", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    start(4, dump_filer());
    // Gives /vol/a something to back up, so a refusal comes from the row's variable alone.
    service_->make_changes("/vol/a", 5);
    ndm_env_table& env = sess_->control_acb.job.env_tab;
    env["FILESYSTEM"] = "/vol/a";
    // Runs after the FILESYSTEM assignment, so the "no file system" row overwrites it with an
    // empty value.
    env[row.variable] = row.value;
    EXPECT_EQ(ndmca_data_start_backup(sess_.get()), 1) << "a reply error";
    ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
    // The filer never started: it reports no operation and recorded no outcome.
    EXPECT_EQ(sess_->control_acb.data_state.operation, NDMP9_DATA_OP_NOACTION);
    EXPECT_TRUE(service_->outcomes().empty());
    mover_.reset();
  }
}

// A dump filer's recover takes an image only whole and right: after a full
// image, an incremental continues what is restored; a damaged one, or one
// cut short, fails and leaves the restored state as it was.
TEST_F(Control_Data, DumpRecoverChecksTheImage) {
  // The full image covers /vol/a up to 5; the incremental is level 1 based on 5 and reaches 9. A
  // good incremental restores up to 9, and a failed one must leave the full's 5.
  test::Dump_Header full;
  full.fs_hash = test::dump_fs_hash("/vol/a");
  full.change_bytes = 1000;
  full.upto = 5;
  // Copies the full header so the file-system hash and change bytes match; only level, base and
  // upto differ.
  test::Dump_Header incremental = full;
  incremental.level = 1;
  incremental.base = 5;
  incremental.upto = 9;
  const struct Row {
    const char* name;
    size_t flip_at;   // a byte of the incremental changed there; SIZE_MAX none
    size_t cut;       // bytes of it left out at its end
    size_t padding;   // zeros after it
    int halt_reason;
    uint64_t restored;
  } rows[] = {
      {"whole", SIZE_MAX, 0, 0, NDMP9_DATA_HALT_SUCCESSFUL, 9},
      {"padded", SIZE_MAX, 0, 65536 - 4048, NDMP9_DATA_HALT_SUCCESSFUL, 9},
      {"a header byte wrong", 20, 0, 0, NDMP9_DATA_HALT_INTERNAL_ERROR, 5},
      {"a change byte wrong", Dump_Image::HEADER_SIZE + 2500, 0, 0, NDMP9_DATA_HALT_INTERNAL_ERROR, 5},
      {"padding that is not zeros", 4048, 0, 100, NDMP9_DATA_HALT_INTERNAL_ERROR, 5},
      {"the last byte missing", SIZE_MAX, 1, 0, NDMP9_DATA_HALT_CONNECT_ERROR, 5},
      {"half the header", SIZE_MAX, 4000 + Dump_Image::HEADER_SIZE / 2, 0, NDMP9_DATA_HALT_CONNECT_ERROR, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    start(4, dump_filer());
    sess_->control_acb.job.env_tab["FILESYSTEM"] = "/vol/a";
    // The full image goes first and is always whole; the row's damage applies only to the
    // incremental.
    for (const test::Dump_Header* h : {&full, &incremental}) {
      const bool last = h == &incremental;
      const Dump_Image image(*h);
      // The rows take the incremental to be 4048 bytes: padding of 65536 - 4048 rounds it to
      // 65536, and flipping byte 4048 with 100 bytes of padding lands on the first padding byte.
      // The vector starts zeroed, so the padding is zeros unless flipped.
      std::vector<unsigned char> data(static_cast<size_t>(image.length()) + (last ? row.padding : 0));
      image.fill(0, data.data(), static_cast<size_t>(image.length()));
      if (last && row.flip_at != SIZE_MAX) data[row.flip_at] ^= 0x40;
      // The cut comes after the flip; rows with a cut flip nothing.
      if (last) data.resize(data.size() - row.cut);
      // Both recovers run in one session, so the wait below counts outcomes to pick up this pass's
      // outcome rather than the full image's.
      const size_t before = service_->outcomes().size();
      ASSERT_EQ(ndmca_data_start_recover(sess_.get()), 0) << log_text();
      ASSERT_TRUE(mover_.accept_peer());
      EXPECT_TRUE(mover_.send_all(data));
      mover_.finish();
      ASSERT_TRUE(test::wait_until([&] { return service_->outcomes().size() > before; }, GENEROUS_MS));
      const Data_Service_Outcome out = service_->outcomes().back();
      EXPECT_EQ(out.halt_reason, last ? row.halt_reason : NDMP9_DATA_HALT_SUCCESSFUL);
      // The full image must always check out; the incremental only in the rows that halt
      // successfully.
      EXPECT_EQ(out.image_ok, !last || row.halt_reason == NDMP9_DATA_HALT_SUCCESSFUL);
      // Returns the filer to idle before the second recover starts.
      EXPECT_EQ(ndmca_data_stop(sess_.get()), 0);
      // start() is not called between the two passes, so the session needs the new listener's
      // address here.
      mover_.reset();
      sess_->control_acb.mover_addr = mover_.addr();
    }
    // No row may leave a gap in the restored history, failed or not.
    const test::Restored_State state = service_->restored("/vol/a");
    EXPECT_EQ(state.upto, row.restored);
    EXPECT_FALSE(state.gap);
  }
}

// Only versions 3 and 4 are tried: the data agent is asked to listen and report its address.
TEST_F(Control_Data, ListenGivesAnAddressTheMoverConnectsTo) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    TearDown();
    start(version);
    ASSERT_EQ(ndmca_data_listen(sess_.get()), 0);
    const ndmp9_addr& a = sess_->control_acb.data_addr;
    ASSERT_EQ(a.addr_type, NDMP9_ADDR_TCP);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.ndmp9_addr_u.tcp_addr.port);
    // The reported address is in host order and is converted for the sockaddr.
    sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(a.ndmp9_addr_u.tcp_addr.ip_addr));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    int state = -1;
    // Polls up to 100 times, 10 ms apart (about one second), for the filer to see the connection.
    for (int i = 0; i < 100 && state != NDMP9_DATA_STATE_CONNECTED; i++) {
      ASSERT_EQ(ndmca_data_get_state(sess_.get()), 0);
      state = sess_->control_acb.data_state.state;
      if (state != NDMP9_DATA_STATE_CONNECTED) usleep(10000);
    }
    EXPECT_EQ(state, NDMP9_DATA_STATE_CONNECTED);
    // Listening twice is refused by the filer: a reply error.
    EXPECT_EQ(ndmca_data_listen(sess_.get()), 1);
    close(fd);
  }
}

TEST_F(Control_Data, ListenForOneConnectionAsksForALocalAddress) {
  start(4);
  // With tape and data on one connection, the listen asks for a LOCAL address instead of TCP.
  sess_->plumb.tape = sess_->plumb.data;
  // The test filer has no mover: it refuses LOCAL, which is what was asked.
  EXPECT_EQ(ndmca_data_listen(sess_.get()), 1);
  ASSERT_FALSE(service_->requests().empty());
  EXPECT_EQ(service_->requests().back().addr_type, NDMP9_ADDR_LOCAL);
  // Undoes the sharing before TearDown releases the session's connections.
  sess_->plumb.tape = nullptr;
}

}  // namespace
