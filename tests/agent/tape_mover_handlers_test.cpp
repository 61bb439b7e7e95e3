// The tape and mover requests of a control agent, through the dispatcher
// on the session's real control connection: refusals with their reasons,
// the window and record size bounds, and the listening address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "agent_fixture.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_translate.h"
#include "tape_session_fixture.h"

namespace test {
namespace {

// All bits set. The mover reports this window length when no window has been accepted, and a
// request may pass it to reach the end.
const uint64_t ALL_ONES = ~static_cast<uint64_t>(0);

enum Mover_Start { IDLE, LISTEN, PAUSED, HALTED };

// Turns a start into test-name text. It indexes the array directly, so s must be one of the four
// enumerators.
const char* start_name(Mover_Start s) {
  static const char* const names[] = {"idle", "listen", "paused", "halted"};
  return names[s];
}

// What one request got back, in version 9 terms.
struct Answer {
  // Stays -1 until a reply header arrives, which tells a missing reply apart from NDMP0_NO_ERR.
  int header_error = -1;
  ndmp9_error error = NDMP9_NO_ERR;
  ndmp_msg_body body;  // the version 9 reply body; its strings are freed
};

class Handlers : public Tape_Session_Test {
 protected:
  Handlers() {
    // The session log is captured so last_why and refusals can read the reasons the handlers
    // write.
    log_.attach(&sess_->param.log);
    sess_->param.log_tag = "SERVER_SESS";
    // The session is marked authorized so requests are dispatched as from an authorized client.
    sess_->conn_authorized = 1;
  }

  void set_version(int version) {
    // call takes the version from the peer, so both ends are set together.
    sess_->plumb.control->protocol_version = static_cast<char>(version);
    peer_->protocol_version = static_cast<char>(version);
  }

  // Sends the version 9 body as a request of the connection's version,
  // dispatches it and reads the reply back into version 9.
  Answer call(int message9, const ndmp_msg_body* body9 = nullptr) {
    Answer out;
    memset(&out.body, 0, sizeof out.body);
    const int version = peer_->protocol_version;
    // The row for message9 in the version's table gives the wire message number and the converters
    // in both directions.
    const reqrep_xlate* row = ndmp_reqrep_by_v9(reqrep_xlate_lookup_version(version), message9);
    if (row == nullptr) {
      ADD_FAILURE() << "no row for " << message9 << " in version " << version;
      return out;
    }
    // A request without a body is sent from this zeroed one.
    ndmp_msg_body zero;
    memset(&zero, 0, sizeof zero);
    ndmp_msg_buf request;
    memset(&request, 0, sizeof request);
    request.protocol_version = static_cast<unsigned char>(version);
    request.header.message_type = NDMP0_MESSAGE_REQUEST;
    request.header.message = static_cast<ndmp0_message>(row->vx_message);
    EXPECT_GE(row->request_9tox(body9 ? body9 : &zero, &request.body), 0);
    EXPECT_EQ(ndmconn_send_nmb(peer_, &request), 0);
    // The encoded request is freed once sent; body9 stays owned by the caller.
    ndmnmb_free(&request);
    // Dispatches the pending request on the session's control connection, after which its reply
    // waits at the peer.
    EXPECT_EQ(ndma_dispatch_conn(sess_.get(), sess_->plumb.control), 0);

    // The mover's notices may come first.
    ndmp_msg_buf reply;
    // Non-reply messages, such as notices, are released and skipped until the first reply arrives.
    for (;;) {
      memset(&reply, 0, sizeof reply);
      if (ndmconn_recv_nmb(peer_, &reply) != 0) {
        ADD_FAILURE() << "no reply";
        return out;
      }
      if (reply.header.message_type == NDMP0_MESSAGE_REPLY) break;
      agent_test::release(&reply);
    }
    out.header_error = reply.header.error;
    // After a header error there is no body to translate. out then keeps a zeroed body and
    // NDMP9_NO_ERR in error, so callers check header_error first.
    if (reply.header.error == NDMP0_NO_ERR) {
      EXPECT_GE(row->reply_xto9(&reply.body, &out.body), 0);
      out.error = out.body.ndmp9_tape_open_reply_body.error;  // every reply leads with it
      ndmnmb_free(&reply);
    }
    return out;
  }

  // The reason of the last refusal logged, or "".
  std::string last_why() const {
    // Scans newest first for a line that starts with op= and has a why= part. It returns the text
    // after the 5 characters of " why=".
    for (auto it = log_.lines.rbegin(); it != log_.lines.rend(); ++it) {
      const size_t at = it->text.find(" why=");
      if (it->text.rfind("op=", 0) == 0 && at != std::string::npos) return it->text.substr(at + 5);
    }
    return "";
  }
  size_t refusals() const {
    size_t n = 0;
    // Counts every line starting with op=, with or without a reason. Tests compare the count
    // before and after one request.
    for (const auto& line : log_.lines) n += line.text.rfind("op=", 0) == 0;
    return n;
  }

  Answer open_tape(ndmp9_tape_open_mode mode, const std::string& image = "image") {
    static std::string device;
    // Writes the image's device description and opens it by the returned path. The request body
    // points into this string instead of copying it.
    device = write_description(description(image));
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_tape_open_request_body.device = const_cast<char*>(device.c_str());
    body.ndmp9_tape_open_request_body.mode = mode;
    return call(NDMP9_TAPE_OPEN, &body);
  }

  // mode and addr_type are ints so cases can pass values outside the enums.
  Answer mover_listen(int mode, int addr_type = NDMP9_ADDR_TCP) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_mover_listen_request_body.mode = static_cast<ndmp9_mover_mode>(mode);
    body.ndmp9_mover_listen_request_body.addr_type = static_cast<ndmp9_addr_type>(addr_type);
    return call(NDMP9_MOVER_LISTEN, &body);
  }

  Answer set_window(uint64_t offset, uint64_t length) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_mover_set_window_request_body.offset = offset;
    body.ndmp9_mover_set_window_request_body.length = length;
    return call(NDMP9_MOVER_SET_WINDOW, &body);
  }

  Answer mover_read(uint64_t offset, uint64_t length) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_mover_read_request_body.offset = offset;
    body.ndmp9_mover_read_request_body.length = length;
    return call(NDMP9_MOVER_READ, &body);
  }

  // Brings the mover of a version 4 session into `start` for a backup.
  void enter(Mover_Start start) {
    if (start == IDLE) return;
    ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
    if (start == PAUSED) {
      // A window of one record pauses the backup at its end.
      ASSERT_EQ(set_window(0, 10240).error, NDMP9_NO_ERR);
    }
    Answer listen = mover_listen(NDMP9_MOVER_MODE_READ);
    ASSERT_EQ(listen.error, NDMP9_NO_ERR);
    if (start == PAUSED) {
      // Three records are sent against a one-record window, so the mover must pause before the
      // stream ends.
      filer_ = Filer::sender(listen.body.ndmp9_mover_listen_reply_body.data_connection_addr,
                             pattern_bytes(3 * 10240, 1));
      // pump must report the pause; otherwise the test stops here.
      ASSERT_TRUE(pump([&] { return tape().is_mover_pause(); }));
    } else if (start == HALTED) {
      // HALTED is reached by aborting the listening mover.
      ASSERT_EQ(call(NDMP9_MOVER_ABORT).error, NDMP9_NO_ERR);
    }
  }

  // These session log lines are read by last_why and refusals.
  agent_test::Session_Log log_;
  // The sender started by enter(PAUSED) is kept so a test can continue past the pause and join it
  // afterwards.
  std::unique_ptr<Filer> filer_;
};

// MOVER_SET_RECORD_SIZE: the state is checked before the size.
struct Record_Size_Case {
  Mover_Start start;
  unsigned long size;
};

class Record_Size : public Handlers, public testing::WithParamInterface<Record_Size_Case> {};

TEST_P(Record_Size, StateThenBounds) {
  const Record_Size_Case& c = GetParam();
  enter(c.start);
  // A new record size is allowed only while IDLE or PAUSED, and only within 1 to 262144 bytes.
  const bool state_ok = c.start == IDLE || c.start == PAUSED;
  const bool size_ok = c.size >= 1 && c.size <= 262144;
  // Kept so a refused request can be shown to leave the size unchanged.
  const unsigned long before = tape().mover_state()->record_size;
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  body.ndmp9_mover_set_record_size_request_body.record_size = c.size;
  Answer a = call(NDMP9_MOVER_SET_RECORD_SIZE, &body);
  ASSERT_EQ(a.header_error, NDMP0_NO_ERR);
  // State is judged first. For example, a LISTEN mover asked for size 0 gets the state error, not
  // the argument error.
  if (!state_ok) {
    EXPECT_EQ(a.error, NDMP9_ILLEGAL_STATE_ERR);
    EXPECT_EQ(last_why(), "mover_state !IDLE/PAUSED");
  } else if (!size_ok) {
    EXPECT_EQ(a.error, NDMP9_ILLEGAL_ARGS_ERR);
    EXPECT_EQ(last_why(), "!ok_tape_rec_len");
  } else {
    EXPECT_EQ(a.error, NDMP9_NO_ERR);
  }
  // For example, PAUSED with 262145 is refused with ILLEGAL_ARGS, and the size stays at before.
  EXPECT_EQ(tape().mover_state()->record_size, state_ok && size_ok ? c.size : before);
}

std::vector<Record_Size_Case> record_size_cases() {
  std::vector<Record_Size_Case> out;
  // Each start is paired with both edges of the size range and one step past each edge, giving 4 ×
  // 4 = 16 cases.
  for (Mover_Start s : {IDLE, LISTEN, PAUSED, HALTED})
    for (unsigned long size : {0ul, 1ul, 262144ul, 262145ul}) out.push_back({s, size});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Record_Size, testing::ValuesIn(record_size_cases()), [](const auto& info) {
  return std::string(start_name(info.param.start)) + "_" + std::to_string(info.param.size);
});

// MOVER_SET_WINDOW on versions 3 (while listening) and 4 (while idle).
const uint64_t LAST_RECORD_START = ALL_ONES / 10240 * 10240;
// The longest whole-record length that fits above offset 10240: 10240 plus this equals
// LAST_RECORD_START, which stays within 64 bits.
const uint64_t ROOM_ABOVE_10240 = (ALL_ONES - 10240) / 10240 * 10240;

struct Window_Case {
  const char* name;
  uint64_t offset;
  uint64_t length;
  ndmp9_error want;
  const char* why;
};

// The rows to_the_end and last_record_to_the_end pass ALL_ONES, which is accepted although it is
// not a whole number of records; ALL_ONES - 1 is refused. In would_wrap, the last record start
// plus one record passes 2^64 and is refused as too long.
const Window_Case window_cases[] = {
    {"whole_records", 20480, 40960, NDMP9_NO_ERR, nullptr},
    {"offset_100", 100, 10240, NDMP9_ILLEGAL_ARGS_ERR, "off !record_size"},
    {"to_the_end", 10240, ALL_ONES, NDMP9_NO_ERR, nullptr},
    {"length_not_whole", 0, 100, NDMP9_ILLEGAL_ARGS_ERR, "len !record_size"},
    {"length_all_ones_less_one", 0, ALL_ONES - 1, NDMP9_ILLEGAL_ARGS_ERR, "len !record_size"},
    {"largest_length", 10240, ROOM_ABOVE_10240, NDMP9_NO_ERR, nullptr},
    {"one_record_past_largest", 10240, ROOM_ABOVE_10240 + 10240, NDMP9_ILLEGAL_ARGS_ERR,
     "length too long"},
    {"would_wrap", LAST_RECORD_START, 10240, NDMP9_ILLEGAL_ARGS_ERR, "length too long"},
    {"last_record_to_the_end", LAST_RECORD_START, ALL_ONES, NDMP9_NO_ERR, nullptr},
};

class Window : public Handlers, public testing::WithParamInterface<std::tuple<Window_Case, int>> {};

TEST_P(Window, BoundsWithoutWrapping) {
  // Version 3 takes a window only while LISTEN or PAUSED, so that version first opens the tape and
  // listens. Version 4 takes it while the mover is still idle.
  const auto& [c, version] = GetParam();
  set_version(version);
  if (version == 3) {
    ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
    ASSERT_EQ(mover_listen(NDMP9_MOVER_MODE_READ).error, NDMP9_NO_ERR);
  }
  // The count is taken before the request so a refusal shows as exactly one new log line.
  const size_t refused_before = refusals();
  Answer a = set_window(c.offset, c.length);
  ASSERT_EQ(a.header_error, NDMP0_NO_ERR);
  EXPECT_EQ(a.error, c.want);
  if (c.why) {
    EXPECT_EQ(last_why(), c.why);
    EXPECT_EQ(refusals(), refused_before + 1);
  }
  Answer state = call(NDMP9_MOVER_GET_STATE);
  const ndmp9_mover_get_state_reply& got = state.body.ndmp9_mover_get_state_reply_body;
  // A refused window leaves the mover's unset window, offset 0 and length ALL_ONES.
  EXPECT_EQ(got.window_offset, c.want == NDMP9_NO_ERR ? c.offset : 0u);
  EXPECT_EQ(got.window_length, c.want == NDMP9_NO_ERR ? c.length : ALL_ONES);
}

INSTANTIATE_TEST_SUITE_P(Cases, Window, testing::Combine(testing::ValuesIn(window_cases), testing::Values(3, 4)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_v" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Version 3 refuses an idle mover and version 4 a listening one, and each logs its own accepted
// states.
TEST_F(Handlers, WindowStateDependsOnVersion) {
  set_version(3);
  EXPECT_EQ(set_window(0, 10240).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(last_why(), "mover_state !LISTEN/PAUSED");
  set_version(4);
  ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
  ASSERT_EQ(mover_listen(NDMP9_MOVER_MODE_READ).error, NDMP9_NO_ERR);
  EXPECT_EQ(set_window(0, 10240).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(last_why(), "mover_state !IDLE/PAUSED");
}

// MOVER_LISTEN: refusals in the order they are checked.
struct Listen_Case {
  const char* name;
  int tape_mode;  // -1: the tape stays closed
  int mode;
  int addr_type;
  bool listen_first;
  ndmp9_error want;
  const char* why;
};

// bad_mode_before_closed_tape shows the mode is checked before the tape is found closed. A
// read-only tape refuses a mover in READ mode, which these tests use for backup, with
// PERMISSION_ERR, yet accepts WRITE mode for a restore.
const Listen_Case listen_cases[] = {
    {"bad_mode", NDMP9_TAPE_RDWR_MODE, 7, NDMP9_ADDR_TCP, false, NDMP9_ILLEGAL_ARGS_ERR, "mover_mode"},
    {"bad_mode_before_closed_tape", -1, 7, NDMP9_ADDR_TCP, false, NDMP9_ILLEGAL_ARGS_ERR, "mover_mode"},
    {"bad_addr_type", NDMP9_TAPE_RDWR_MODE, NDMP9_MOVER_MODE_READ, 5, false, NDMP9_ILLEGAL_ARGS_ERR,
     "mover_addr_type"},
    {"not_idle", NDMP9_TAPE_RDWR_MODE, NDMP9_MOVER_MODE_READ, NDMP9_ADDR_TCP, true, NDMP9_ILLEGAL_STATE_ERR,
     "mover_state !IDLE"},
    {"tape_not_open", -1, NDMP9_MOVER_MODE_READ, NDMP9_ADDR_TCP, false, NDMP9_DEV_NOT_OPEN_ERR,
     "!mover_can_proceed"},
    {"read_only_tape_for_backup", NDMP9_TAPE_READ_MODE, NDMP9_MOVER_MODE_READ, NDMP9_ADDR_TCP, false,
     NDMP9_PERMISSION_ERR, "!mover_can_proceed"},
    {"read_only_tape_for_restore", NDMP9_TAPE_READ_MODE, NDMP9_MOVER_MODE_WRITE, NDMP9_ADDR_TCP, false,
     NDMP9_NO_ERR, nullptr},
    {"local", NDMP9_TAPE_RDWR_MODE, NDMP9_MOVER_MODE_READ, NDMP9_ADDR_LOCAL, false, NDMP9_NO_ERR, nullptr},
};

class Listen : public Handlers, public testing::WithParamInterface<Listen_Case> {};

TEST_P(Listen, RefusedInOrder) {
  const Listen_Case& c = GetParam();
  // A read-only open needs an existing image, so one is stored first.
  if (c.tape_mode == NDMP9_TAPE_READ_MODE) store_image("image", pattern_bytes(10240, 2), 10240);
  if (c.tape_mode >= 0) {
    ASSERT_EQ(open_tape(static_cast<ndmp9_tape_open_mode>(c.tape_mode)).error, NDMP9_NO_ERR);
  }
  if (c.listen_first) {
    ASSERT_EQ(mover_listen(NDMP9_MOVER_MODE_READ).error, NDMP9_NO_ERR);
  }
  const size_t refused_before = refusals();
  Answer a = mover_listen(c.mode, c.addr_type);
  ASSERT_EQ(a.header_error, NDMP0_NO_ERR);
  EXPECT_EQ(a.error, c.want);
  if (c.why) {
    EXPECT_EQ(last_why(), c.why);
    EXPECT_EQ(refusals(), refused_before + 1);
    // A refusal leaves the mover as it was: listening only when the case listened first.
    EXPECT_EQ(tape().is_mover_listen(), c.listen_first);
  } else {
    EXPECT_TRUE(tape().is_mover_listen());
    // The reply echoes the requested address type, LOCAL as well as TCP.
    EXPECT_EQ(a.body.ndmp9_mover_listen_reply_body.data_connection_addr.addr_type, c.addr_type);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Listen, testing::ValuesIn(listen_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The address a filer is told is where it reached the control connection.
TEST_F(Handlers, ListenAdvertisesTheControlSocketsLocalAddress) {
  ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
  Answer a = mover_listen(NDMP9_MOVER_MODE_READ);
  ASSERT_EQ(a.error, NDMP9_NO_ERR);
  const ndmp9_addr& addr = a.body.ndmp9_mover_listen_reply_body.data_connection_addr;
  ASSERT_EQ(addr.addr_type, NDMP9_ADDR_TCP);
  sockaddr_in local;
  socklen_t len = sizeof local;
  // getsockname gives the control socket's own address in network byte order. The reply carries
  // host order, hence ntohl and ntohs.
  ASSERT_EQ(getsockname(sess_->plumb.control->chan.fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(addr.ndmp9_addr_u.tcp_addr.ip_addr, ntohl(local.sin_addr.s_addr));
  EXPECT_NE(addr.ndmp9_addr_u.tcp_addr.port, 0);
  // The listener has a port of its own, different from the control connection's.
  EXPECT_NE(addr.ndmp9_addr_u.tcp_addr.port, ntohs(local.sin_port));
  EXPECT_TRUE(log_.has(LM_INFO, "SERVER_SESS",
                       "mover_listen_common() addr_type=NDMP9_ADDR_TCP mode=NDMP9_MOVER_MODE_READ"));
  EXPECT_TRUE(log_.has(LM_INFO, "SERVER_SESS",
                       "mover_listen_common() port=" + std::to_string(addr.ndmp9_addr_u.tcp_addr.port)));
  // The same address in the mover's state.
  Answer state = call(NDMP9_MOVER_GET_STATE);
  EXPECT_EQ(state.body.ndmp9_mover_get_state_reply_body.data_connection_addr.ndmp9_addr_u.tcp_addr.port,
            addr.ndmp9_addr_u.tcp_addr.port);
  // After the listen, the mover reports LISTEN and the same advertised port.
  EXPECT_EQ(state.body.ndmp9_mover_get_state_reply_body.state, NDMP9_MOVER_STATE_LISTEN);
}

// MOVER_READ refusals, in a restore (mode WRITE) and in a backup.
TEST_F(Handlers, ReadOnlyWhileRestoringAndNotPending) {
  // With no restore running, MOVER_READ is refused on the state check first.
  EXPECT_EQ(mover_read(0, 10240).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(last_why(), "mover_state !ACTIVE");

  store_image("image", pattern_bytes(4 * 10240, 3), 10240);
  ASSERT_EQ(open_tape(NDMP9_TAPE_READ_MODE).error, NDMP9_NO_ERR);
  Answer listen = mover_listen(NDMP9_MOVER_MODE_WRITE);
  ASSERT_EQ(listen.error, NDMP9_NO_ERR);
  // The receiver takes what the mover sends from the stored image, which brings the mover to
  // ACTIVE.
  std::unique_ptr<Filer> filer = Filer::receiver(listen.body.ndmp9_mover_listen_reply_body.data_connection_addr);
  ASSERT_TRUE(pump([&] { return tape().is_mover_active(); }));

  // The first read is accepted and leaves its 10240 bytes pending. A second read while those are
  // still pending is refused.
  EXPECT_EQ(mover_read(0, 10240).error, NDMP9_NO_ERR);
  EXPECT_EQ(tape().mover_state()->bytes_left_to_read, 10240u);
  EXPECT_EQ(mover_read(10240, 10240).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(last_why(), "byte_left_to_read");

  ASSERT_TRUE(pump([&] { return tape().mover_state()->bytes_left_to_read == 0; }));
  // The address type is set to LOCAL directly in the mover state to reach the TCP check. It is
  // then set back so the abort runs on a TCP mover.
  tape().mover_state()->data_connection_addr.addr_type = NDMP9_ADDR_LOCAL;
  EXPECT_EQ(mover_read(10240, 10240).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(last_why(), "mover_addr !TCP");
  tape().mover_state()->data_connection_addr.addr_type = NDMP9_ADDR_TCP;
  // The abort ends the restore so the receiver can be joined.
  EXPECT_EQ(call(NDMP9_MOVER_ABORT).error, NDMP9_NO_ERR);
  filer->join();
}

TEST_F(Handlers, ReadRefusedInBackup) {
  ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
  Answer listen = mover_listen(NDMP9_MOVER_MODE_READ);
  ASSERT_EQ(listen.error, NDMP9_NO_ERR);
  std::unique_ptr<Filer> filer =
      Filer::sender(listen.body.ndmp9_mover_listen_reply_body.data_connection_addr, pattern_bytes(4 << 20, 4));
  ASSERT_TRUE(pump([&] { return tape().is_mover_active(); }));
  EXPECT_EQ(mover_read(0, 10240).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(last_why(), "mover_mode !WRITE");
  ASSERT_TRUE(pump([&] { return tape().is_mover_halt(); }));
  filer->join();
}

// The other mover requests in the wrong state, then a whole cycle.
TEST_F(Handlers, MoverStateRefusalsAndCycle) {
  // Each of these requests on an idle mover is refused with the reason its handler logs.
  const struct {
    int message9;
    const char* why;
  } idle_refusals[] = {
      {NDMP9_MOVER_CONTINUE, "mover_state !PAUSED"},
      {NDMP9_MOVER_ABORT, "mover_state"},
      {NDMP9_MOVER_STOP, "mover_state !HALTED"},
      {NDMP9_MOVER_CLOSE, "mover_state IDLE"},
  };
  for (const auto& r : idle_refusals) {
    SCOPED_TRACE(r.why);
    Answer a = call(r.message9);
    EXPECT_EQ(a.header_error, NDMP0_NO_ERR);
    EXPECT_EQ(a.error, NDMP9_ILLEGAL_STATE_ERR);
    EXPECT_EQ(last_why(), r.why);
  }
  ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
  ASSERT_EQ(mover_listen(NDMP9_MOVER_MODE_READ).error, NDMP9_NO_ERR);
  // From LISTEN, STOP is refused but CLOSE halts the mover with CONNECT_CLOSED. From HALTED, ABORT
  // is refused and STOP returns the mover to IDLE.
  EXPECT_EQ(call(NDMP9_MOVER_STOP).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(call(NDMP9_MOVER_CLOSE).error, NDMP9_NO_ERR);
  EXPECT_TRUE(tape().is_mover_halt());
  EXPECT_EQ(tape().mover_state()->halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
  EXPECT_EQ(call(NDMP9_MOVER_ABORT).error, NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_EQ(call(NDMP9_MOVER_STOP).error, NDMP9_NO_ERR);
  EXPECT_TRUE(tape().is_mover_idle());
  // No stream ever came to an end: there is no whole image to publish.
  EXPECT_EQ(call(NDMP9_TAPE_CLOSE).error, NDMP9_IO_ERR);
}

TEST_F(Handlers, ContinueAfterPause) {
  enter(PAUSED);
  // The one-record window set by enter pauses the mover with reason SEEK.
  EXPECT_EQ(tape().mover_state()->pause_reason, NDMP9_MOVER_PAUSE_SEEK);
  // Opening the window from the second record to the end lets CONTINUE go on. All three records
  // sent end up moved, 3 × 10240 = 30720 bytes.
  ASSERT_EQ(set_window(10240, ALL_ONES).error, NDMP9_NO_ERR);
  EXPECT_EQ(call(NDMP9_MOVER_CONTINUE).error, NDMP9_NO_ERR);
  EXPECT_TRUE(tape().is_mover_active());
  ASSERT_TRUE(pump([&] { return tape().is_mover_halt(); }));
  EXPECT_EQ(tape().mover_state()->bytes_moved, 3u * 10240);
  filer_->join();
}

// TAPE_MTIO: every operation and one beyond, on tapes in three states.
enum Tape_Start { CLOSED, READ_ONLY, READ_WRITE };

struct Mtio_Case {
  Tape_Start tape;
  int op;
};

class Mtio : public Handlers, public testing::WithParamInterface<Mtio_Case> {};

TEST_P(Mtio, OperationsByTapeState) {
  const Mtio_Case& c = GetParam();
  if (c.tape == READ_ONLY) {
    store_image("image", pattern_bytes(10240, 5), 10240);
    ASSERT_EQ(open_tape(NDMP9_TAPE_READ_MODE).error, NDMP9_NO_ERR);
  } else if (c.tape == READ_WRITE) {
    ASSERT_EQ(open_tape(NDMP9_TAPE_RDWR_MODE).error, NDMP9_NO_ERR);
  }
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  body.ndmp9_tape_mtio_request_body.tape_op = static_cast<ndmp9_tape_mtio_op>(c.op);
  // count is 3, so an op that was not carried out reports resid_count 3 and a completed one
  // reports 0.
  body.ndmp9_tape_mtio_request_body.count = 3;
  const size_t refused_before = refusals();
  Answer a = call(NDMP9_TAPE_MTIO, &body);
  ASSERT_EQ(a.header_error, NDMP0_NO_ERR);

  ndmp9_error want;
  const char* why = nullptr;
  unsigned long resid = 3;
  // An op above NDMP9_MTIO_OFF is refused as a bad argument before the tape state is looked at,
  // even on a closed tape.
  if (c.op > NDMP9_MTIO_OFF) {
    want = NDMP9_ILLEGAL_ARGS_ERR, why = "tape_op";
  } else if (c.tape == CLOSED) {
    want = NDMP9_DEV_NOT_OPEN_ERR, why = "!tape_op_ok";
  } else if (c.op == NDMP9_MTIO_EOF) {
    // The image keeps no marks: writing them is emulated as done.
    if (c.tape == READ_ONLY) want = NDMP9_PERMISSION_ERR, why = "!tape_op_ok";
    else want = NDMP9_NO_ERR, resid = 0;
  } else if (c.op == NDMP9_MTIO_REW || c.op == NDMP9_MTIO_OFF) {
    want = NDMP9_NO_ERR, resid = 0;
  } else {
    want = NDMP9_ILLEGAL_ARGS_ERR;  // the simulated tape does not space; no log line
  }
  EXPECT_EQ(a.error, want);
  if (why) {
    EXPECT_EQ(last_why(), why);
    EXPECT_EQ(refusals(), refused_before + 1);
  } else {
    EXPECT_EQ(refusals(), refused_before);
    // A spacing op refused without a log line still reports all 3 counts left.
    EXPECT_EQ(a.body.ndmp9_tape_mtio_reply_body.resid_count, resid);
  }
}

std::vector<Mtio_Case> mtio_cases() {
  std::vector<Mtio_Case> out;
  for (Tape_Start t : {CLOSED, READ_ONLY, READ_WRITE})
    for (int op = 0; op <= 7; op++) out.push_back({t, op});
  return out;
}

// Turns a tape start into test-name text by direct index, so t must be one of the three
// enumerators.
const char* tape_name(Tape_Start t) {
  static const char* const names[] = {"closed", "read_only", "read_write"};
  return names[t];
}

INSTANTIATE_TEST_SUITE_P(Cases, Mtio, testing::ValuesIn(mtio_cases()), [](const auto& info) {
  return std::string(tape_name(info.param.tape)) + "_op" + std::to_string(info.param.op);
});

TEST_F(Handlers, TapeOpenCloseAndState) {
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  static char device[] = "/nowhere.json";
  body.ndmp9_tape_open_request_body.device = device;
  // Mode 3 is refused with reason tape_mode although the device does not exist, which shows the
  // mode is checked first.
  body.ndmp9_tape_open_request_body.mode = static_cast<ndmp9_tape_open_mode>(3);
  EXPECT_EQ(call(NDMP9_TAPE_OPEN, &body).error, NDMP9_ILLEGAL_ARGS_ERR);
  EXPECT_EQ(last_why(), "tape_mode");
  body.ndmp9_tape_open_request_body.mode = NDMP9_TAPE_RDWR_MODE;
  // A valid mode on a missing description fails with reason tape_open.
  EXPECT_NE(call(NDMP9_TAPE_OPEN, &body).error, NDMP9_NO_ERR);
  EXPECT_EQ(last_why(), "tape_open");
  // Closing with no tape open is refused with reason tape_close.
  EXPECT_EQ(call(NDMP9_TAPE_CLOSE).error, NDMP9_DEV_NOT_OPEN_ERR);
  EXPECT_EQ(last_why(), "tape_close");

  for (ndmp9_tape_open_mode mode : {NDMP9_TAPE_RDWR_MODE, NDMP9_TAPE_RAW_MODE}) {
    // Each mode opens its own image, named image followed by the mode's number.
    ASSERT_EQ(open_tape(mode, std::string("image") + std::to_string(mode)).error, NDMP9_NO_ERR);
    Answer state = call(NDMP9_TAPE_GET_STATE);
    EXPECT_EQ(state.error, NDMP9_NO_ERR);
    EXPECT_EQ(state.body.ndmp9_tape_get_state_reply_body.blockno.valid, NDMP9_VALIDITY_VALID);
    // A tape opened in RAW mode is recorded as RDWR in the tape state.
    EXPECT_EQ(tape().tape_state()->open_mode, NDMP9_TAPE_RDWR_MODE);
    EXPECT_EQ(call(NDMP9_TAPE_CLOSE).error, NDMP9_NO_ERR);
  }
  // Once the tape is closed, the state request is an error and the block number is marked invalid.
  Answer closed = call(NDMP9_TAPE_GET_STATE);
  EXPECT_EQ(closed.error, NDMP9_DEV_NOT_OPEN_ERR);
  EXPECT_EQ(closed.body.ndmp9_tape_get_state_reply_body.blockno.valid, NDMP9_VALIDITY_INVALID);
}

}  // namespace
}  // namespace test
