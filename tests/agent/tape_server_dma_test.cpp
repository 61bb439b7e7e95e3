// A DMA that is not ours drives the tape server's forked session on port
// 10000 (inside a private network namespace) in orders our own control
// agent never sends: the server must still publish only whole images,
// never replace one, keep one holder per device, position within the
// image, and tell the DMA why storage failed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "core/conn_peer.h"
#include "forked_tape_server.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/core/ndmp_translate.h"
#include "platform/json_value/json_reader.h"
#include "support/syscall_gate.h"
#include "tape_session_fixture.h"

namespace {

using test::Bytes;
using test::Filer;
using test::pattern_bytes;

const int GENEROUS_MS = 10000;
const uint64_t ALL_ONES = ~static_cast<uint64_t>(0);
const size_t RECORD = 10240;  // the mover's record size until one is set

using test::monotonic_ms;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The state letter and parent of process `pid` from /proc; false when it
// is gone.
bool process_stat(pid_t pid, char* state, pid_t* parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t name_end = line.rfind(')');  // the name may hold anything
  if (name_end == std::string::npos) return false;
  std::istringstream rest(line.substr(name_end + 1));
  long ppid = 0;
  if (!(rest >> *state >> ppid)) return false;
  *parent = static_cast<pid_t>(ppid);
  return true;
}

// Every session process of the daemon stands still while this lives, so
// that what a filer and a DMA send meanwhile reaches a session at once.
class Frozen_Sessions {
 public:
  explicit Frozen_Sessions(pid_t daemon) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = strtol(entry->d_name, &end, 10);
      char state;
      pid_t parent;
      if (*end != '\0' || pid <= 0 || !process_stat(static_cast<pid_t>(pid), &state, &parent) || parent != daemon)
        continue;
      if (kill(static_cast<pid_t>(pid), SIGSTOP) == 0) sessions_.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    const long long deadline = monotonic_ms() + GENEROUS_MS;
    for (pid_t pid : sessions_) {
      char state = 0;
      pid_t parent;
      while (process_stat(pid, &state, &parent) && state != 'T' && state != 'Z' && monotonic_ms() < deadline)
        poll(nullptr, 0, 5);
      if (state != 'T' && state != 'Z') return;
    }
    ok_ = !sessions_.empty();
  }
  ~Frozen_Sessions() {
    for (pid_t pid : sessions_) kill(pid, SIGCONT);
  }
  Frozen_Sessions(const Frozen_Sessions&) = delete;
  Frozen_Sessions& operator=(const Frozen_Sessions&) = delete;

  bool ok() const { return ok_; }

 private:
  std::vector<pid_t> sessions_;
  bool ok_ = false;
};

// A post the DMA received: a notice or a log post.
struct Post {
  int message = 0;
  int log_type = -1;  // of a version 3 or 4 LOG_MESSAGE
  std::string text;   // of a LOG_MESSAGE or a version 2 LOG_LOG
};

// The DMA's end of a control connection, logged in with the tape server's
// account; every wait is bounded.
class Dma {
 public:
  explicit Dma(int version) : conn_(ndmconn_initialize(nullptr, "#D")), version_(version) {
    conn_->reply_limit_ms = GENEROUS_MS;
    conn_->connect_limit_ms = GENEROUS_MS;
    ok_ = ndmconn_connect_host_port(conn_, "127.0.0.1", NDMA_DAEMON_PORT, static_cast<unsigned>(version)) == 0 &&
          ndmconn_auth_text(conn_, NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD) == 0;
  }
  ~Dma() { ndmconn_destruct(conn_); }
  Dma(const Dma&) = delete;
  Dma& operator=(const Dma&) = delete;

  bool ok() const { return ok_; }

  // Sends the version 9 body in the connection's version; the reply's
  // error (from its header when it has one). `reply9` gets the reply body.
  int call(int message9, const ndmp_msg_body* body9 = nullptr, ndmp_msg_body* reply9 = nullptr) {
    if (send_request(message9, body9) != 0) return -1;
    return reply(message9, reply9);
  }

  // The two halves of call(), for a request sent while the server cannot
  // answer yet.
  int send_request(int message9, const ndmp_msg_body* body9 = nullptr) {
    ndmp_msg_buf request = agent_test::wire_request(version_, message9, body9, conn_->next_sequence++);
    const int sent = ndmconn_send_nmb(conn_, &request);
    ndmnmb_free(&request);
    return sent == 0 ? 0 : -1;
  }
  int await_reply(int message9) { return reply(message9, nullptr); }

  // Sends a record built by hand (without its mark) and reads its reply.
  int call_raw(const std::string& record, int message9) {
    const std::string bytes = conn_test::mark(static_cast<uint32_t>(record.size())) + record;
    if (send(ndmconn_fileno(conn_), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return -1;
    return reply(message9, nullptr);
  }

  int open_tape(const std::string& device, ndmp9_tape_open_mode mode) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_tape_open_request_body.device = const_cast<char*>(device.c_str());
    body.ndmp9_tape_open_request_body.mode = mode;
    return call(NDMP9_TAPE_OPEN, &body);
  }

  int mtio(ndmp9_tape_mtio_op op, unsigned long count, unsigned long* resid = nullptr) {
    ndmp_msg_body body, reply9;
    memset(&body, 0, sizeof body);
    memset(&reply9, 0, sizeof reply9);
    body.ndmp9_tape_mtio_request_body.tape_op = op;
    body.ndmp9_tape_mtio_request_body.count = count;
    const int error = call(NDMP9_TAPE_MTIO, &body, &reply9);
    if (resid) *resid = reply9.ndmp9_tape_mtio_reply_body.resid_count;
    return error;
  }

  int set_record_size(unsigned long size) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_mover_set_record_size_request_body.record_size = size;
    return call(NDMP9_MOVER_SET_RECORD_SIZE, &body);
  }

  int set_window(uint64_t offset, uint64_t length) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_mover_set_window_request_body.offset = offset;
    body.ndmp9_mover_set_window_request_body.length = length;
    return call(NDMP9_MOVER_SET_WINDOW, &body);
  }

  // MOVER_LISTEN over TCP; the address the mover listens on.
  int listen(ndmp9_mover_mode mode, ndmp9_addr* addr) {
    ndmp_msg_body body, reply9;
    memset(&body, 0, sizeof body);
    memset(&reply9, 0, sizeof reply9);
    body.ndmp9_mover_listen_request_body.mode = mode;
    body.ndmp9_mover_listen_request_body.addr_type = NDMP9_ADDR_TCP;
    const int error = call(NDMP9_MOVER_LISTEN, &body, &reply9);
    *addr = reply9.ndmp9_mover_listen_reply_body.data_connection_addr;
    return error;
  }

  int mover_read(uint64_t offset, uint64_t length) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_mover_read_request_body.offset = offset;
    body.ndmp9_mover_read_request_body.length = length;
    return call(NDMP9_MOVER_READ, &body);
  }

  ndmp9_mover_get_state_reply mover_state() {
    ndmp_msg_body reply9;
    memset(&reply9, 0, sizeof reply9);
    EXPECT_EQ(call(NDMP9_MOVER_GET_STATE, nullptr, &reply9), NDMP9_NO_ERR);
    return reply9.ndmp9_mover_get_state_reply_body;
  }

  // Reads posts until one of `message` has come; false at the time-out.
  bool wait_post(int message, int timeout_ms = GENEROUS_MS) {
    const long long deadline = monotonic_ms() + timeout_ms;
    for (;;) {
      for (const Post& p : posts) {
        if (p.message == message) return true;
      }
      const long long left = deadline - monotonic_ms();
      if (left <= 0 || ndmchan_fd_wait(ndmconn_fileno(conn_), POLLIN, static_cast<int>(left)) != 1) return false;
      ndmp_msg_buf msg;
      memset(&msg, 0, sizeof msg);
      if (ndmconn_recv_nmb(conn_, &msg) != 0) return false;
      keep(msg);
    }
  }

  // The text of the first error log post, or "".
  std::string error_text() const {
    for (const Post& p : posts) {
      if (p.message == NDMP9_LOG_MESSAGE && p.log_type == NDMP9_LOG_ERROR) return p.text;
      if (p.message == NDMP2_LOG_LOG) return p.text;
    }
    return "";
  }

  std::vector<Post> posts;

 private:
  int reply(int message9, ndmp_msg_body* reply9) {
    for (;;) {
      ndmp_msg_buf msg;
      memset(&msg, 0, sizeof msg);
      if (ndmconn_recv_nmb(conn_, &msg) != 0) return -1;
      if (msg.header.message_type != NDMP0_MESSAGE_REPLY) {
        keep(msg);
        continue;
      }
      if (msg.header.error != NDMP0_NO_ERR) return msg.header.error;
      const reqrep_xlate* row = ndmp_reqrep_by_v9(reqrep_xlate_lookup_version(version_), message9);
      ndmp_msg_body body9;
      memset(&body9, 0, sizeof body9);
      const int translated = row ? row->reply_xto9(&msg.body, &body9) : -1;
      ndmnmb_free(&msg);
      if (translated < 0) return -1;
      if (reply9) *reply9 = body9;
      return body9.ndmp9_tape_open_reply_body.error;  // every reply leads with it
    }
  }

  void keep(ndmp_msg_buf& msg) {
    Post p;
    p.message = msg.header.message;
    if (msg.header.message_type == NDMP0_MESSAGE_REQUEST && p.message == NDMP9_LOG_MESSAGE) {
      if (version_ == 4) {
        p.log_type = msg.body.ndmp4_log_message_post_body.log_type;
        p.text = msg.body.ndmp4_log_message_post_body.entry;
      } else {
        p.log_type = msg.body.ndmp3_log_message_request_body.log_type;
        p.text = msg.body.ndmp3_log_message_request_body.entry;
      }
    } else if (version_ == 2 && p.message == NDMP2_LOG_LOG) {
      p.text = msg.body.ndmp2_log_log_request_body.entry;
    }
    agent_test::release(&msg);
    posts.push_back(p);
  }

  ndmconn* conn_;
  int version_;
  bool ok_ = false;
};

class Tape_Server_Dma : public test::Forked_Tape_Server_Test {
 protected:
  // A description of the image `name` in folder `subdir` of job `job`.
  std::string description(const std::string& name, const std::string& file = "tape.json",
                          const std::string& job = "job", const std::string& subdir = "sub") {
    const std::string path = tmp_ + "/" + file;
    std::ofstream(path, std::ios::trunc) << "{\"pool_uuid\": \"p1\", \"device_uuid\": \"d1\", \"definition_uuid\": \""
                                         << job << "\", \"subdir\": \"" << subdir << "\", \"name\": \"" << name
                                         << "\", \"mounted_devices\": {}, \"access_key\": \"k\"}";
    return path;
  }

  std::string image_path(const std::string& name, const std::string& subdir = "sub") const {
    return pool_ + "/" + subdir + "/" + name;
  }
  std::string summary_path(const std::string& name, const std::string& job = "job") const {
    return tmp_ + "/" + job + "/" + name + ".sum";
  }

  Bytes stored(const std::string& name, bool* ok, const std::string& subdir = "sub") {
    return test::read_pool_image(pool_, name, ok, subdir);
  }
  void store(const std::string& name, const Bytes& data) { test::store_pool_image(pool_, name, data, data.size()); }

  // The `set_size` of the summary of image `name` of job `job`; `ok` false
  // when it cannot be read. `subdir` gets the folder of the image it names.
  uint64_t summary_size(const std::string& name, bool* ok, const std::string& job = "job",
                        std::string* subdir = nullptr) const {
    json_spirit::Value summary;
    *ok = json_spirit::load_json(summary_path(name, job).c_str(), summary) &&
          summary.type() == json_spirit::obj_type && summary.get_obj().count("set_size") == 1 &&
          summary.get_obj().count("subdir") == 1;
    if (*ok && subdir) *subdir = summary.get_obj().at("subdir").get_str();
    return *ok ? summary.get_obj().at("set_size").get_uint64() : 0;
  }

  // The whole of `data` streamed to the open tape: the filer's stream ends,
  // the mover halts and is stopped; the tape is still open.
  void stream_whole(Dma& dma, const Bytes& data) {
    ndmp9_addr addr;
    ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
    Filer::sender(addr, data)->join();
    dma.posts.clear();
    ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
    EXPECT_EQ(dma.mover_state().halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
    ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
  }

  // A whole backup of `data` on the open tape, the tape closed after it.
  void backup(Dma& dma, const Bytes& data) {
    stream_whole(dma, data);
    ASSERT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
  }

  // Two writers of the image "image", whose opens both find its name free.
  void open_two_writers(Dma& first, Dma& second) {
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(first.open_tape(description("image", "first.json"), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    ASSERT_EQ(second.open_tape(description("image", "second.json"), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
  }

  // A new daemon, whose sessions take what this process set since the
  // last one was forked.
  void restart_daemon() {
    test::stop_tape_server(daemon_);
    daemon_ = -1;
    start_daemon();
  }
};

// Ways a DMA can end a backup's stream early; whatever it does next
// (MOVER_STOP makes the mover idle), the close must not publish.
struct Cut_Case {
  const char* name;
  void (*cut)(Dma& dma, const ndmp9_addr& addr, std::unique_ptr<Filer>& filer);
  int last_version = 4;  // of the versions where the DMA can do it
};

// Waits until the mover has taken `bytes` of the stream; it must still run.
void wait_moved(Dma& dma, uint64_t bytes) {
  const long long deadline = monotonic_ms() + GENEROUS_MS;
  while (dma.mover_state().bytes_moved < bytes && monotonic_ms() < deadline) poll(nullptr, 0, 10);
  ASSERT_EQ(dma.mover_state().state, NDMP9_MOVER_STATE_ACTIVE);
}

const Cut_Case CUT_CASES[] = {
    {"abort while listening",
     [](Dma& dma, const ndmp9_addr&, std::unique_ptr<Filer>&) {
       EXPECT_EQ(dma.call(NDMP9_MOVER_ABORT), NDMP9_NO_ERR);
     }},
    {"abort while records arrive",
     [](Dma& dma, const ndmp9_addr& addr, std::unique_ptr<Filer>& filer) {
       filer = Filer::holder(addr, pattern_bytes(3 * RECORD, 7));
       wait_moved(dma, 3 * RECORD);
       EXPECT_EQ(dma.call(NDMP9_MOVER_ABORT), NDMP9_NO_ERR);
       filer->release();
     }},
    // MOVER_CLOSE is answered as the protocol says, but only the stream's
    // own end makes the image whole.
    {"close while listening",
     [](Dma& dma, const ndmp9_addr&, std::unique_ptr<Filer>&) {
       EXPECT_EQ(dma.call(NDMP9_MOVER_CLOSE), NDMP9_NO_ERR);
       ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
       EXPECT_EQ(dma.mover_state().halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
     }},
    {"close while the filer holds its stream open",
     [](Dma& dma, const ndmp9_addr& addr, std::unique_ptr<Filer>& filer) {
       filer = Filer::holder(addr, pattern_bytes(3 * RECORD + 100, 17));
       wait_moved(dma, 3 * RECORD);
       EXPECT_EQ(dma.call(NDMP9_MOVER_CLOSE), NDMP9_NO_ERR);
       filer->release();
       ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
       EXPECT_EQ(dma.mover_state().halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
     }},
    {"close while paused at the window's end, with records left",
     [](Dma& dma, const ndmp9_addr& addr, std::unique_ptr<Filer>& filer) {
       ASSERT_EQ(dma.set_window(0, 2 * RECORD), NDMP9_NO_ERR);
       filer = Filer::sender(addr, pattern_bytes(4 * RECORD, 18));
       ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_PAUSED));
       EXPECT_EQ(dma.mover_state().pause_reason, NDMP9_MOVER_PAUSE_SEEK);
       EXPECT_EQ(dma.call(NDMP9_MOVER_CLOSE), NDMP9_NO_ERR);
     },
     3},  // a later version sets no window while the mover listens
    {"the filer resets its stream",
     [](Dma& dma, const ndmp9_addr& addr, std::unique_ptr<Filer>& filer) {
       filer = Filer::sender(addr, pattern_bytes(5 * RECORD + 100, 8), true);
       ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
       EXPECT_EQ(dma.mover_state().halt_reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
     }},
};

// The limit of a close's wait for the rest of the stream, lowered for the
// daemon forked after.
class Drain_Limit {
 public:
  explicit Drain_Limit(int ms) { ndmp::Tape_Agent::close_drain_limit_ms = ms; }
  ~Drain_Limit() { ndmp::Tape_Agent::close_drain_limit_ms = ndmp::Tape_Agent::CLOSE_DRAIN_LIMIT_MS; }
};

TEST_F(Tape_Server_Dma, ACutStreamIsNeverPublishedUntilTheNextOpen) {
  const Drain_Limit limit(300);
  start_daemon();
  for (int version : {2, 3, 4}) {
    for (const Cut_Case& c : CUT_CASES) {
      if (version > c.last_version) continue;
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
      const std::string name = "cut-v" + std::to_string(version) + "-" + std::to_string(&c - CUT_CASES);
      Dma dma(version);
      ASSERT_TRUE(dma.ok());
      const std::string device = description(name);
      ASSERT_EQ(dma.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
      ndmp9_addr addr;
      ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
      std::unique_ptr<Filer> filer;
      c.cut(dma, addr, filer);
      ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
      ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
      EXPECT_EQ(dma.mover_state().state, NDMP9_MOVER_STATE_IDLE);
      EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
      if (filer) filer->join();
      EXPECT_FALSE(exists(image_path(name)));
      EXPECT_FALSE(exists(summary_path(name)));

      // A new open starts a new image, which a whole stream publishes.
      ASSERT_EQ(dma.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
      const Bytes data = pattern_bytes(4 * RECORD, 9);
      backup(dma, data);
      bool ok = false;
      EXPECT_TRUE(stored(name, &ok) == data);
      EXPECT_TRUE(ok);
      EXPECT_TRUE(exists(summary_path(name)));
    }
  }
}

// The filer sends the whole image and ends its stream, and the DMA's
// MOVER_CLOSE reaches the session together with the stream's last bytes:
// the close takes them and the end first, and the image is whole.
TEST_F(Tape_Server_Dma, AMoverCloseAfterTheStreamsEndPublishesTheWholeImage) {
  start_daemon();
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    const std::string name = "whole-v" + std::to_string(version);
    Dma dma(version);
    ASSERT_TRUE(dma.ok());
    ASSERT_EQ(dma.open_tape(description(name), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    ndmp9_addr addr;
    ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
    const Bytes data = pattern_bytes(3 * RECORD + 1234, 19);  // ends inside a record
    std::unique_ptr<Filer> filer = Filer::gated(addr, data);
    const long long deadline = monotonic_ms() + GENEROUS_MS;
    while (dma.mover_state().state != NDMP9_MOVER_STATE_ACTIVE && monotonic_ms() < deadline) poll(nullptr, 0, 10);
    ASSERT_EQ(dma.mover_state().state, NDMP9_MOVER_STATE_ACTIVE);
    {
      const Frozen_Sessions frozen(daemon_);
      ASSERT_TRUE(frozen.ok());
      filer->release();
      filer->join();
      ASSERT_EQ(dma.send_request(NDMP9_MOVER_CLOSE), 0);
    }
    EXPECT_EQ(dma.await_reply(NDMP9_MOVER_CLOSE), NDMP9_NO_ERR);
    ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
    EXPECT_EQ(dma.mover_state().halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
    ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
    ASSERT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
    bool ok = false;
    EXPECT_TRUE(stored(name, &ok) == test::padded(data, RECORD));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(exists(summary_path(name)));
  }
}

// A TAPE_CLOSE while the mover still waits for or holds a backup's stream
// (no MOVER_CLOSE, no halt): the filer has not ended it, so the image is
// not whole and must not be published.
TEST_F(Tape_Server_Dma, ATapeCloseBeforeTheStreamsEndPublishesNothing) {
  start_daemon();
  const struct {
    const char* name;
    bool paused;  // at the window's end, with records left; else listening
  } cases[] = {{"listening", false}, {"paused", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("early-close-") + c.name;
    Dma dma(3);
    ASSERT_TRUE(dma.ok());
    ASSERT_EQ(dma.open_tape(description(name), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    ndmp9_addr addr;
    ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
    std::unique_ptr<Filer> filer;
    if (c.paused) {
      ASSERT_EQ(dma.set_window(0, 2 * RECORD), NDMP9_NO_ERR);
      filer = Filer::sender(addr, pattern_bytes(4 * RECORD, 21));
      ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_PAUSED));
    }
    EXPECT_NE(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
    EXPECT_EQ(dma.call(NDMP9_MOVER_ABORT), NDMP9_NO_ERR);
    if (filer) filer->join();
    EXPECT_FALSE(exists(image_path(name)));
    EXPECT_FALSE(exists(summary_path(name)));
  }
}

TEST_F(Tape_Server_Dma, APublishedImageIsNeverOpenedForWritingAgain) {
  start_daemon();
  const Bytes data = pattern_bytes(6 * RECORD, 10);
  {
    Dma first(4);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.open_tape(description("image"), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    backup(first, data);
  }
  ASSERT_EQ(unlink(summary_path("image").c_str()), 0);
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    Dma later(version);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later.open_tape(description("image"), NDMP9_TAPE_RDWR_MODE), NDMP9_WRITE_PROTECT_ERR);
    // Nothing is open that a close could publish.
    EXPECT_EQ(later.call(NDMP9_TAPE_CLOSE), NDMP9_DEV_NOT_OPEN_ERR);
    // Reading it stays allowed.
    EXPECT_EQ(later.open_tape(description("image"), NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
    EXPECT_EQ(later.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
  }
  bool ok = false;
  EXPECT_TRUE(stored("image", &ok) == data);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(exists(summary_path("image")));
}

TEST_F(Tape_Server_Dma, OneDeviceHasOneHolderAcrossSessions) {
  start_daemon();
  store("image", pattern_bytes(2 * RECORD, 11));
  const std::string device = description("image");
  auto holder = std::make_unique<Dma>(4);
  Dma other(3);
  ASSERT_TRUE(holder->ok());
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(holder->open_tape(device, NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
  EXPECT_EQ(other.open_tape(device, NDMP9_TAPE_READ_MODE), NDMP9_DEVICE_BUSY_ERR);
  EXPECT_EQ(other.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_DEVICE_BUSY_ERR);
  // Another name for the same file is the same device.
  EXPECT_EQ(other.open_tape(tmp_ + "/../tmp/tape.json", NDMP9_TAPE_READ_MODE), NDMP9_DEVICE_BUSY_ERR);

  // Released by a close...
  ASSERT_EQ(holder->call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
  ASSERT_EQ(other.open_tape(device, NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
  EXPECT_EQ(holder->open_tape(device, NDMP9_TAPE_READ_MODE), NDMP9_DEVICE_BUSY_ERR);
  ASSERT_EQ(other.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);

  // ...and by the end of the holder's session process.
  ASSERT_EQ(holder->open_tape(device, NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
  EXPECT_EQ(other.open_tape(device, NDMP9_TAPE_READ_MODE), NDMP9_DEVICE_BUSY_ERR);
  holder.reset();
  int error = -1;
  for (const long long deadline = monotonic_ms() + GENEROUS_MS; monotonic_ms() < deadline; poll(nullptr, 0, 20)) {
    error = other.open_tape(device, NDMP9_TAPE_READ_MODE);
    if (error != NDMP9_DEVICE_BUSY_ERR) break;
  }
  EXPECT_EQ(error, NDMP9_NO_ERR);
  EXPECT_EQ(other.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
}

// A version 4 TAPE_OPEN written by hand, its device name `device` as sent.
std::string tape_open_record(const std::string& device, uint32_t mode, uint32_t sequence) {
  std::string out;
  const auto put = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
  };
  for (uint32_t word : {sequence, 1700000000u, 0u, 0x300u, 0u, 0u}) put(word);
  put(static_cast<uint32_t>(device.size()));
  out += device;
  out.append((4 - device.size() % 4) % 4, '\0');
  put(mode);
  return out;
}

TEST_F(Tape_Server_Dma, ADeviceNameCutByANulIsRefused) {
  start_daemon();
  const std::string device = description("image");
  const struct {
    const char* name;
    std::string sent;
    int expected;
  } rows[] = {
      {"text after a NUL", device + std::string("\0.other", 7), NDMP9_ILLEGAL_ARGS_ERR},
      {"a NUL at the end", device + std::string(1, '\0'), NDMP9_ILLEGAL_ARGS_ERR},
      {"as written", device, NDMP9_NO_ERR},
  };
  Dma dma(4);
  ASSERT_TRUE(dma.ok());
  uint32_t sequence = 100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dma.call_raw(tape_open_record(row.sent, NDMP4_TAPE_RDWR_MODE, sequence++), NDMP9_TAPE_OPEN), row.expected);
    if (row.expected == NDMP9_NO_ERR) {
      EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
    }
  }
}

// A restore that reads part of the image, rewinds and reads it again from
// its start; in every version.
TEST_F(Tape_Server_Dma, ARewindReadsTheImageAgainFromItsStart) {
  start_daemon();
  const Bytes data = pattern_bytes(5 * RECORD, 12);
  store("image", data);
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    Dma dma(version);
    ASSERT_TRUE(dma.ok());
    ASSERT_EQ(dma.open_tape(description("image"), NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
    for (uint64_t length : {3 * RECORD, 2 * RECORD + 77}) {
      SCOPED_TRACE(length);
      ndmp9_addr addr;
      ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_WRITE, &addr), NDMP9_NO_ERR);
      std::unique_ptr<Filer> filer = Filer::receiver(addr);
      const long long deadline = monotonic_ms() + GENEROUS_MS;
      while (dma.mover_state().state != NDMP9_MOVER_STATE_ACTIVE && monotonic_ms() < deadline) poll(nullptr, 0, 10);
      ASSERT_EQ(dma.mover_read(0, length), NDMP9_NO_ERR);
      while (filer->received() < length && monotonic_ms() < deadline) poll(nullptr, 0, 10);
      dma.posts.clear();
      ASSERT_EQ(dma.call(NDMP9_MOVER_CLOSE), NDMP9_NO_ERR);
      const Bytes got = filer->join();
      ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
      ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
      EXPECT_TRUE(got == Bytes(data.begin(), data.begin() + static_cast<long>(length)));
      unsigned long resid = 99;
      EXPECT_EQ(dma.mtio(NDMP9_MTIO_REW, 1, &resid), NDMP9_NO_ERR);
      EXPECT_EQ(resid, 0u);
    }
    EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
  }
}

TEST_F(Tape_Server_Dma, WritingOverRecordsAfterARewindIsRefused) {
  start_daemon();
  Dma dma(4);
  ASSERT_TRUE(dma.ok());
  ASSERT_EQ(dma.open_tape(description("image"), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
  const Bytes data = pattern_bytes(3 * RECORD, 13);
  ndmp9_addr addr;
  ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
  Filer::sender(addr, data)->join();
  ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
  ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
  // Marks cost nothing and are done whole; a rewind before the unload is
  // how a control agent ends a backup.
  unsigned long resid = 99;
  EXPECT_EQ(dma.mtio(NDMP9_MTIO_EOF, 2, &resid), NDMP9_NO_ERR);
  EXPECT_EQ(resid, 0u);
  EXPECT_EQ(dma.mtio(NDMP9_MTIO_REW, 1, &resid), NDMP9_NO_ERR);
  EXPECT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
  bool ok = false;
  EXPECT_TRUE(stored("image", &ok) == data);
  EXPECT_TRUE(ok);
}

TEST_F(Tape_Server_Dma, ARecordSizeMustDivideTheWindowOffset) {
  start_daemon();
  store("image", pattern_bytes(6 * RECORD, 14));
  Dma dma(4);
  ASSERT_TRUE(dma.ok());
  ASSERT_EQ(dma.open_tape(description("image"), NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
  ASSERT_EQ(dma.set_window(3 * RECORD, ALL_ONES), NDMP9_NO_ERR);
  EXPECT_EQ(dma.set_record_size(4096), NDMP9_ILLEGAL_ARGS_ERR);
  EXPECT_EQ(dma.set_record_size(3 * RECORD / 2), NDMP9_NO_ERR);
  EXPECT_EQ(dma.mover_state().record_size, 3 * RECORD / 2);
  EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
}

// The storage's own words reach the DMA as an error log post of its
// version, before the pause that the failed write causes.
TEST_F(Tape_Server_Dma, AStorageFailureIsToldToTheDmaInItsVersion) {
  start_daemon(256 * 1024);
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    const std::string name = "full-v" + std::to_string(version);
    Dma dma(version);
    ASSERT_TRUE(dma.ok());
    ASSERT_EQ(dma.open_tape(description(name), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    ndmp9_addr addr;
    ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
    std::unique_ptr<Filer> filer = Filer::sender(addr, pattern_bytes(8 << 20, 15));
    ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_PAUSED));
    EXPECT_EQ(dma.mover_state().pause_reason, NDMP9_MOVER_PAUSE_MEDIA_ERROR);
    ASSERT_GE(dma.posts.size(), 2u);
    const Post& told = dma.posts[dma.posts.size() - 2];
    EXPECT_EQ(told.message, version == 2 ? static_cast<int>(NDMP2_LOG_LOG) : static_cast<int>(NDMP9_LOG_MESSAGE));
    if (version > 2) {
      EXPECT_EQ(told.log_type, NDMP9_LOG_ERROR);
    }
    EXPECT_NE(told.text.find("File too large"), std::string::npos) << told.text;
    EXPECT_EQ(dma.call(NDMP9_MOVER_ABORT), NDMP9_NO_ERR);
    filer->join();
    ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
    ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
    EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
    EXPECT_FALSE(exists(image_path(name)));
  }
}

// A close whose publication fails: the image's folder is gone when the
// image is to be linked into it.
TEST_F(Tape_Server_Dma, AFailedPublicationIsToldToTheDma) {
  start_daemon();
  Dma dma(4);
  ASSERT_TRUE(dma.ok());
  ASSERT_EQ(dma.open_tape(description("image"), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
  ndmp9_addr addr;
  ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
  Filer::sender(addr, pattern_bytes(2 * RECORD, 16))->join();
  ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
  ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
  // An image being written has no name in its folder where the file
  // system allows that; elsewhere its temporary name keeps the folder.
  if (rmdir((pool_ + "/sub").c_str()) != 0) GTEST_SKIP() << "the image being written has a name";
  dma.posts.clear();
  EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
  EXPECT_NE(dma.error_text().find("No such file or directory"), std::string::npos) << dma.error_text();
  EXPECT_FALSE(exists(summary_path("image")));
}

// The entries of `folder` but "." and ".."; none when it is no folder.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  closedir(dir);
  return out;
}

// A summary that cannot be written, or not put in place before the image
// is published, fails the close, which then publishes nothing and frees the
// device and the session's tape: the same session opens this device and
// another again, and another session's backup publishes under the name.
TEST_F(Tape_Server_Dma, AFailedSummaryPublishesNothingAndFreesTheDevice) {
  start_daemon();
  store("other", pattern_bytes(RECORD, 24));
  const std::string other_device = description("other", "other.json");
  const struct {
    const char* name;  // also the image's and the job's
    // What stands in the way of the summary of image `name` of job `name`.
    std::string blocker;
    bool folder;
  } rows[] = {
      {"summary-held-by-a-folder", "summary-held-by-a-folder/summary-held-by-a-folder.sum", true},
      {"job-folder-held-by-a-file", "job-folder-held-by-a-file", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string blocker = tmp_ + "/" + row.blocker;
    if (row.folder) test::make_dirs(tmp_, row.blocker);
    else std::ofstream(blocker) << "in the way";
    const std::string device = description(row.name, std::string(row.name) + ".json", row.name);

    Dma dma(4);
    ASSERT_TRUE(dma.ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      ASSERT_EQ(dma.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
      ndmp9_addr addr;
      ASSERT_EQ(dma.listen(NDMP9_MOVER_MODE_READ, &addr), NDMP9_NO_ERR);
      Filer::sender(addr, pattern_bytes(3 * RECORD, 25))->join();
      ASSERT_TRUE(dma.wait_post(NDMP9_NOTIFY_MOVER_HALTED));
      ASSERT_EQ(dma.call(NDMP9_MOVER_STOP), NDMP9_NO_ERR);
      dma.posts.clear();
      EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
      EXPECT_NE(dma.error_text().find("summary"), std::string::npos) << dma.error_text();
      EXPECT_FALSE(exists(image_path(row.name)));
      struct stat st;
      EXPECT_FALSE(stat(summary_path(row.name, row.name).c_str(), &st) == 0 && S_ISREG(st.st_mode));
      // No staged summary is left behind beside what is in the way.
      const std::vector<std::string> left = entries(tmp_ + "/" + row.name);
      EXPECT_EQ(left.size(), row.folder ? 1u : 0u) << (left.empty() ? "" : left.back());
    }
    // The session's tape is closed: another device opens.
    ASSERT_EQ(dma.open_tape(other_device, NDMP9_TAPE_READ_MODE), NDMP9_NO_ERR);
    EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);

    // The device is free, and the name was never taken.
    Dma other(3);
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    if (row.folder) ASSERT_EQ(rmdir(blocker.c_str()), 0);
    else ASSERT_EQ(unlink(blocker.c_str()), 0);
    const Bytes data = pattern_bytes(4 * RECORD, 26);
    backup(other, data);
    bool ok = false;
    EXPECT_TRUE(stored(row.name, &ok) == data);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(exists(summary_path(row.name, row.name)));
  }
}

// The step of its close at which a session of the daemon forked next dies,
// as a kill, or a daemon stop that outlasts its wait, ends it there; -1:
// none.
int g_die_at = -1;

void die_at_step(ndmp::Tape_Agent::Close_Step step) {
  if (static_cast<int>(step) == g_die_at) raise(SIGKILL);
}

// The hook of every daemon forked while this lives.
class Close_Hook {
 public:
  explicit Close_Hook(void (*hook)(ndmp::Tape_Agent::Close_Step)) { ndmp::Tape_Agent::close_step_hook = hook; }
  ~Close_Hook() {
    ndmp::Tape_Agent::close_step_hook = nullptr;
    g_die_at = -1;
  }
  Close_Hook(const Close_Hook&) = delete;
  Close_Hook& operator=(const Close_Hook&) = delete;
};

struct Kill_Case {
  const char* name;  // also the image's
  ndmp::Tape_Agent::Close_Step step;
  bool published;  // whether the image is in the pool after the kill
};

void PrintTo(const Kill_Case& c, std::ostream* os) { *os << c.name; }

// A session killed at any step of its close leaves the image either absent
// or published with its summary. Whatever the dead session left is no
// obstacle for the next writer of the name: a summary whose image never
// came is replaced, and the dead session's temporary files are removed at
// the next open for writing in the job's folder, those of a live writer
// kept.
TEST_F(Tape_Server_Dma, ASessionKilledInItsCloseLeavesTheImageAbsentOrWithItsSummary) {
  const Kill_Case cases[] = {
      {"killed-after-the-image-is-synced", ndmp::Tape_Agent::CLOSE_IMAGE_FINISHED, false},
      {"killed-after-the-summary-is-staged", ndmp::Tape_Agent::CLOSE_SUMMARY_STAGED, false},
      {"killed-after-the-summary-is-placed", ndmp::Tape_Agent::CLOSE_SUMMARY_PLACED, false},
      {"killed-after-the-image-is-published", ndmp::Tape_Agent::CLOSE_IMAGE_PUBLISHED, true},
  };
  const Close_Hook hook(die_at_step);
  test::make_dirs(tmp_, "job");
  const std::string live = ".partial-" + std::to_string(getpid()) + "-1";
  std::ofstream(tmp_ + "/job/" + live) << "a live writer's";
  const Bytes first = pattern_bytes(3 * RECORD, 30), next = pattern_bytes(5 * RECORD, 31);
  for (const Kill_Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    const std::string device = description(c.name, std::string(c.name) + ".json");
    g_die_at = c.step;
    restart_daemon();
    {
      Dma dma(4);
      ASSERT_TRUE(dma.ok());
      ASSERT_EQ(dma.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
      stream_whole(dma, first);
      // The session dies before it answers.
      EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), -1);
    }
    // Never an image without its summary.
    const bool published = exists(image_path(c.name));
    EXPECT_EQ(published, c.published);
    bool ok = false;
    if (published) {
      EXPECT_TRUE(stored(c.name, &ok) == first);
      EXPECT_EQ(summary_size(c.name, &ok), first.size());
      EXPECT_TRUE(ok);
    }

    g_die_at = -1;
    restart_daemon();
    Dma writer(4);
    ASSERT_TRUE(writer.ok());
    if (published) {
      EXPECT_EQ(writer.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_WRITE_PROTECT_ERR);
      EXPECT_EQ(summary_size(c.name, &ok), first.size());
      EXPECT_TRUE(ok);
    } else {
      ASSERT_EQ(writer.open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
      backup(writer, next);
      EXPECT_TRUE(stored(c.name, &ok) == next);
      EXPECT_TRUE(ok);
      EXPECT_EQ(summary_size(c.name, &ok), next.size());
      EXPECT_TRUE(ok);
    }
    std::vector<std::string> left;
    for (const std::string& e : entries(tmp_ + "/job"))
      if (e.size() < 4 || e.compare(e.size() - 4, 4, ".sum") != 0) left.push_back(e);
    EXPECT_EQ(left, std::vector<std::string>{live});
  }
}

// Two writers of one name whose opens both found it free: the second to
// close leaves the first's image and its summary as they were.
TEST_F(Tape_Server_Dma, TheSecondWriterOfANameLeavesTheFirstsImageAndSummary) {
  start_daemon();
  Dma first(4), second(3);
  const Bytes data = pattern_bytes(2 * RECORD, 32);
  ASSERT_NO_FATAL_FAILURE(open_two_writers(first, second));
  backup(first, data);
  stream_whole(second, pattern_bytes(4 * RECORD, 33));
  EXPECT_EQ(second.call(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
  bool ok = false;
  EXPECT_TRUE(stored("image", &ok) == data);
  EXPECT_TRUE(ok);
  EXPECT_EQ(summary_size("image", &ok), data.size());
  EXPECT_TRUE(ok);
}

// Writers of one image name in several folders of the pool (chains of one
// job definition), or in one folder, all of one job: the summary of each
// goes to one place in the job's folder. A close answered NO_ERR has its
// image published and the summary there speaks for that image; any other
// close publishes nothing.
struct Shared_Name_Case {
  const char* name;
  std::vector<std::string> folders;  // of each writer's image
  bool at_once;      // every close sent before any answer is read
  bool taken;        // the job takes each summary away after its close
  const char* left;  // found where the summaries go before the closes; null: nothing
  size_t published;  // closes answered NO_ERR
};

void PrintTo(const Shared_Name_Case& c, std::ostream* os) { *os << c.name; }

class Shared_Name : public Tape_Server_Dma, public ::testing::WithParamInterface<Shared_Name_Case> {};

TEST_P(Shared_Name, EachPublishedImageHasASummaryOfItsOwn) {
  const Shared_Name_Case& c = GetParam();
  start_daemon();
  if (c.left) {
    test::make_dirs(tmp_, "job");
    std::ofstream(summary_path("image")) << c.left;
  }
  std::vector<std::unique_ptr<Dma>> writers;
  std::vector<Bytes> data;
  for (size_t i = 0; i < c.folders.size(); ++i) {
    writers.push_back(std::make_unique<Dma>(4));
    ASSERT_TRUE(writers[i]->ok());
    const std::string device = description("image", "writer" + std::to_string(i) + ".json", "job", c.folders[i]);
    ASSERT_EQ(writers[i]->open_tape(device, NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
    data.push_back(pattern_bytes((i + 1) * RECORD, static_cast<uint32_t>(40 + i)));
    stream_whole(*writers[i], data[i]);
  }
  std::vector<int> answers(c.folders.size(), -1);
  std::vector<std::string> named(c.folders.size());  // the folder each summary named when read
  std::vector<uint64_t> sizes(c.folders.size(), 0);
  const auto read_summary = [&](size_t i) {
    bool ok = false;
    sizes[i] = summary_size("image", &ok, "job", &named[i]);
    EXPECT_TRUE(ok) << c.folders[i];
  };
  if (c.at_once) {
    for (auto& writer : writers) ASSERT_EQ(writer->send_request(NDMP9_TAPE_CLOSE), 0);
    for (size_t i = 0; i < writers.size(); ++i) answers[i] = writers[i]->await_reply(NDMP9_TAPE_CLOSE);
  } else {
    for (size_t i = 0; i < writers.size(); ++i) {
      answers[i] = writers[i]->call(NDMP9_TAPE_CLOSE);
      if (answers[i] == NDMP9_NO_ERR) read_summary(i);
      if (c.taken) unlink(summary_path("image").c_str());
    }
  }
  size_t published = 0;
  for (size_t i = 0; i < writers.size(); ++i) {
    SCOPED_TRACE(c.folders[i] + " of writer " + std::to_string(i));
    bool ok = false;
    if (answers[i] == NDMP9_NO_ERR) {
      ++published;
      EXPECT_TRUE(stored("image", &ok, c.folders[i]) == data[i]);
      EXPECT_TRUE(ok);
      // Read as the job reads it: after its own close was answered.
      if (c.at_once) read_summary(i);
      EXPECT_EQ(named[i], c.folders[i]);
      EXPECT_EQ(sizes[i], data[i].size());
    } else {
      EXPECT_EQ(answers[i], NDMP9_IO_ERR);
      // The winner of a shared folder holds the name.
      bool shared = false;
      for (size_t j = 0; j < writers.size(); ++j)
        shared = shared || (j != i && answers[j] == NDMP9_NO_ERR && c.folders[j] == c.folders[i]);
      if (!shared) {
        EXPECT_FALSE(exists(image_path("image", c.folders[i])));
      }
    }
  }
  EXPECT_EQ(published, c.published);
  if (c.left && c.published == 0) {
    // What was found there is not taken for anyone's, nor replaced.
    std::ifstream in(summary_path("image"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left);
  }
}

const Shared_Name_Case SHARED_NAME_CASES[] = {
    {"four_chains_at_once", {"c1", "c2", "c3", "c4"}, true, false, nullptr, 1},
    {"four_chains_one_after_another", {"c1", "c2", "c3", "c4"}, false, false, nullptr, 1},
    {"four_chains_each_summary_taken_by_its_job", {"c1", "c2", "c3", "c4"}, false, true, nullptr, 4},
    {"four_writers_of_one_folder_at_once", {"sub", "sub", "sub", "sub"}, true, false, nullptr, 1},
    {"a_summary_of_another_chain_left_there",
     {"c1"}, false, false, R"({"set_size": 1, "set_storage_size": 1, "pool_uuid": "p1", "subdir": "c0", "name": "image"})", 0},
    {"a_summary_naming_no_image_left_there", {"c1"}, false, false, R"({"set_size": 1, "set_storage_size": 1})", 0},
    {"a_damaged_summary_left_there", {"c1"}, false, false, R"({"set_size": 1, "set_st)", 0},
    {"a_stale_summary_of_this_image_left_there",
     {"c1"}, false, false, R"({"set_size": 1, "set_storage_size": 1, "pool_uuid": "p1", "subdir": "c1", "name": "image"})", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, Shared_Name, ::testing::ValuesIn(SHARED_NAME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a session of the daemon forked next writes the steps of its close,
// and the marker that the first to put its summary in place creates before
// it stops itself there, inside its turn.
std::string g_close_steps;
std::string g_paused_marker;

void log_and_pause_in_turn(ndmp::Tape_Agent::Close_Step step) {
  const std::string line = std::to_string(static_cast<int>(step)) + "\n";
  const int log = open(g_close_steps.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    const ssize_t written = write(log, line.data(), line.size());
    (void)written;  // a step not logged fails the test's wait
    close(log);
  }
  if (step != ndmp::Tape_Agent::CLOSE_SUMMARY_PLACED) return;
  const int marker = open(g_paused_marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (marker < 0) return;
  dprintf(marker, "%d", static_cast<int>(getpid()));
  close(marker);
  raise(SIGSTOP);
}

size_t count_lines(const std::string& path, const std::string& line) {
  std::ifstream in(path);
  size_t count = 0;
  for (std::string l; std::getline(in, l);) count += l == line;
  return count;
}

// Two writers of one image whose opens both found the name free. The first
// stops inside its turn, its summary in place and its image not yet
// published; the second's close, which has reached its own turn meanwhile,
// must wait for it, and then finds the name taken: the first's image and
// summary are as they were.
TEST_F(Tape_Server_Dma, ACloseWaitsForTheTurnOfAWriterOfItsImage) {
  g_close_steps = tmp_ + "/close-steps";
  g_paused_marker = tmp_ + "/paused";
  const Close_Hook hook(log_and_pause_in_turn);
  start_daemon();
  Dma first(4), second(3);
  ASSERT_NO_FATAL_FAILURE(open_two_writers(first, second));
  const Bytes data = pattern_bytes(2 * RECORD, 34);
  stream_whole(first, data);
  stream_whole(second, pattern_bytes(4 * RECORD, 35));

  ASSERT_EQ(first.send_request(NDMP9_TAPE_CLOSE), 0);
  pid_t paused = -1;
  const auto stopped = [&] {
    std::ifstream in(g_paused_marker);
    char state = 0;
    pid_t parent;
    return static_cast<bool>(in >> paused) && process_stat(paused, &state, &parent) && state == 'T';
  };
  const long long deadline = monotonic_ms() + GENEROUS_MS;
  while (!stopped() && monotonic_ms() < deadline) poll(nullptr, 0, 5);
  ASSERT_TRUE(stopped());
  const std::string staged = std::to_string(static_cast<int>(ndmp::Tape_Agent::CLOSE_SUMMARY_STAGED));
  ASSERT_EQ(second.send_request(NDMP9_TAPE_CLOSE), 0);
  while (count_lines(g_close_steps, staged) < 2 && monotonic_ms() < deadline) poll(nullptr, 0, 5);
  EXPECT_EQ(count_lines(g_close_steps, staged), 2u);
  // Time for the second to go through its close, had it not to wait.
  poll(nullptr, 0, 300);
  kill(paused, SIGCONT);

  EXPECT_EQ(first.await_reply(NDMP9_TAPE_CLOSE), NDMP9_NO_ERR);
  EXPECT_EQ(second.await_reply(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
  bool ok = false;
  EXPECT_TRUE(stored("image", &ok) == data);
  EXPECT_TRUE(ok);
  EXPECT_EQ(summary_size("image", &ok), data.size());
  EXPECT_TRUE(ok);
}

// From the step where the summary is in place on, the session's folder
// syncs fail and names cannot be removed: its image takes its name and
// cannot give it back.
void publication_fails_after_the_name(ndmp::Tape_Agent::Close_Step step) {
  if (step != ndmp::Tape_Agent::CLOSE_SUMMARY_PLACED) return;
  if (!test::fail_syscalls({__NR_fsync, __NR_unlinkat}, EIO)) raise(SIGKILL);
}

// A publication that fails after the image took its name, which cannot be
// taken back: the close is answered as failed, and the image that stays
// published keeps its summary.
TEST_F(Tape_Server_Dma, AnImageLeftPublishedByAFailedCloseKeepsItsSummary) {
  const Close_Hook hook(publication_fails_after_the_name);
  start_daemon();
  Dma dma(4);
  ASSERT_TRUE(dma.ok());
  ASSERT_EQ(dma.open_tape(description("image"), NDMP9_TAPE_RDWR_MODE), NDMP9_NO_ERR);
  const Bytes data = pattern_bytes(3 * RECORD, 36);
  stream_whole(dma, data);
  EXPECT_EQ(dma.call(NDMP9_TAPE_CLOSE), NDMP9_IO_ERR);
  bool ok = false;
  EXPECT_TRUE(stored("image", &ok) == data);
  EXPECT_TRUE(ok);
  std::string named;
  EXPECT_EQ(summary_size("image", &ok, "job", &named), data.size());
  EXPECT_TRUE(ok);
  EXPECT_EQ(named, "sub");
}

}  // namespace
