// The control agent's call hook: a resident peer served in-process and a
// scripted remote peer, version 9 requests translated both ways, the result
// codes and the one log line each nonzero result gets.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include "agent_fixture.h"
#include "core/failing_allocation.h"
#include "ndmp/agent/ndma_comm_dispatch.h"

namespace agent_test {
namespace {

// Builds an empty version-9 request carrying only the given message number.
ndmp_msg_buf v9_request(int message9) {
  ndmp_msg_buf msg = conn_test::message(9, NDMP0_MESSAGE_REQUEST, message9, 0);
  return msg;
}

// Lines of the call log that come from the tattle (its tag is the
// connection's name).
std::vector<Logged_Line> tattle_lines(const Session_Log& log, const std::string& tag) {
  // Keeps only lines whose tag equals the connection's name, dropping the session's other log
  // output.
  std::vector<Logged_Line> out;
  for (const auto& line : log.lines)
    if (line.tag == tag) out.push_back(line);
  return out;
}

// A resident connection at protocol version 4 whose context is its own session. log is declared
// before sess so that it outlives the session that writes to it. The connection is destructed
// first, in the destructor body.
struct Resident {
  Session_Log log;
  std::unique_ptr<ndm_session> sess = new_session(&log);
  ndmconn* conn = ndmconn_initialize(nullptr, "#R");

  Resident() {
    conn->conn_type = NDMCONN_TYPE_RESIDENT;
    conn->protocol_version = 4;
    conn->context = sess.get();
  }
  ~Resident() { ndmconn_destruct(conn); }
};

struct Resident_Case {
  const char* name;
  int message9;
  bool text_auth;  // a refused password
  int want_rc;
  const char* want_line;  // null: none
  ACE_Log_Priority priority;
};

// rc 0 logs nothing. rc 1 (an error in the reply body) logs " ERR". rc -2 (an error in the header,
// or a message the version lacks) logs " ERR-AGENT". Messages with no version-4 name print as
// ?0x…?.
const Resident_Case resident_cases[] = {
    {"host_info", NDMP9_CONFIG_GET_HOST_INFO, false, 0, nullptr, LM_INFO},
    {"body_error", NDMP9_CONNECT_CLIENT_AUTH, true, 1,
     " ERR NDMP4_CONNECT_CLIENT_AUTH  NDMP4_NOT_AUTHORIZED_ERR", LM_ERROR},
    {"header_error", NDMP9_TAPE_CLOSE, false, -2,
     " ERR-AGENT NDMP4_TAPE_CLOSE  NDMP4_NOT_AUTHORIZED_ERR", LM_ERROR},
    // Version 4 has no SCSI_SET_TARGET: refused before anything is sent.
    {"not_in_version", NDMP9_SCSI_SET_TARGET, false, -2,
     " ERR-AGENT ?0x203?  NDMP4_NOT_SUPPORTED_ERR", LM_ERROR},
};

class Resident_Call : public testing::TestWithParam<Resident_Case> {};

TEST_P(Resident_Call, ResultAndTattle) {
  const Resident_Case& c = GetParam();
  Resident r;
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  xa.request = v9_request(c.message9);
  if (c.text_auth) xa.request.body = text_auth_body("tape", "tapf");
  // Saved so the test can check that the request and the reply each consumed a sequence number.
  unsigned long sequence_before = r.conn->next_sequence;

  EXPECT_EQ(ndma_call(r.conn, &xa), c.want_rc);
  auto lines = tattle_lines(r.log, "#R");
  if (c.want_line) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.want_line);
    EXPECT_EQ(lines[0].priority, c.priority);
  } else {
    // If this fails, the first unexpected line is printed.
    EXPECT_TRUE(lines.empty()) << lines[0].text;
  }
  // Whatever the connection's version, the caller always gets its reply back as version 9.
  EXPECT_EQ(xa.reply.protocol_version, 9);
  if (c.want_rc >= 0) {
    EXPECT_EQ(r.conn->next_sequence, sequence_before + 2) << "request and reply numbered";
    EXPECT_EQ(r.conn->last_header_error, NDMP9_NO_ERR);
    EXPECT_EQ(xa.reply.header.message, c.message9);
  }
  if (c.message9 == NDMP9_CONFIG_GET_HOST_INFO) {
    // A copy that the caller owns and frees.
    const char* hostname = xa.reply.body.ndmp9_config_get_host_info_reply_body.config_info.hostname;
    ASSERT_NE(hostname, nullptr);
    EXPECT_STREQ(hostname, r.sess->config_info.hostname);
    // The pointers must differ: the reply carries its own copy, not the session's string.
    EXPECT_NE(hostname, r.sess->config_info.hostname);
  }
  if (c.want_rc == 1) {
    EXPECT_EQ(r.conn->last_reply_error, NDMP9_NOT_AUTHORIZED_ERR);
  }
  if (c.want_rc == -2) {
    EXPECT_NE(r.conn->last_header_error, NDMP9_NO_ERR);
  }
  release(&xa.reply);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resident_Call, testing::ValuesIn(resident_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every allocation of the four translations of a resident call failing in
// turn: a failure, never a leak or a half-built reply.
TEST(Resident_Call, TranslationFailuresAreReported) {
  Resident r;
  // Each pass builds a fresh request and frees whatever reply came back. A non-zero rc is reported
  // as -1, the failure that the sweep expects.
  int allocations = test::sweep_allocations([&] {
    ndmp_xa_buf xa;
    memset(&xa, 0, sizeof xa);
    xa.request = v9_request(NDMP9_CONFIG_GET_SERVER_INFO);
    int rc = ndma_call_no_tattle(r.conn, &xa);
    if (rc == -2) {
      // A translation failure must leave an undefined header error in the reply, not a half-filled
      // success.
      EXPECT_EQ(xa.reply.header.error, NDMP0_UNDEFINED_ERR);
    }
    ndmnmb_free(&xa.reply);
    return rc == 0 ? 0 : -1;
  });
  EXPECT_GT(allocations, 0);
}

// What the scripted peer does after reading the request and before replying.
enum Prelude { NOTHING, NOTIFY_FIRST, STRAY_REPLY_FIRST, CLOSE_INSTEAD };

struct Remote_Case {
  const char* name;
  Prelude prelude;
  int header_error;
  int body_error;  // version 4 numbering
  bool slow;       // the reply comes two seconds later
  int want_rc;
  const char* want_line;  // a prefix; null: none
  ACE_Log_Priority priority;
};

// A reply that arrives after the time limit still succeeds but returns 2 with a warning. A closed
// connection returns -1.
const Remote_Case remote_cases[] = {
    {"ok", NOTHING, 0, 0, false, 0, nullptr, LM_INFO},
    {"body_error", NOTHING, 0, NDMP4_DEVICE_BUSY_ERR, false, 1,
     " ERR NDMP4_TAPE_CLOSE  NDMP4_DEVICE_BUSY_ERR", LM_ERROR},
    {"header_error", NOTHING, NDMP0_NOT_SUPPORTED_ERR, 0, false, -2,
     " ERR-AGENT NDMP4_TAPE_CLOSE  NDMP4_NOT_SUPPORTED_ERR", LM_ERROR},
    {"late", NOTHING, 0, 0, true, 2, " REPLY LATE NDMP4_TAPE_CLOSE, took ", LM_WARNING},
    {"closed", CLOSE_INSTEAD, 0, 0, false, -1, " ERR-CONN NDMP4_TAPE_CLOSE  ", LM_ERROR},
    {"notify_first", NOTIFY_FIRST, 0, 0, false, 0, nullptr, LM_INFO},
    {"stray_reply_first", STRAY_REPLY_FIRST, 0, 0, false, 0, nullptr, LM_INFO},
};

class Remote_Call : public testing::TestWithParam<Remote_Case> {};

TEST_P(Remote_Call, ResultAndTattle) {
  const Remote_Case& c = GetParam();
  Session_Log log;
  auto sess = new_session(&log);
  conn_test::Tcp_Pair pair;
  conn_test::Conn conn("#T");
  conn_test::Peer peer(pair.take_peer());
  ASSERT_TRUE(conn_test::adopt(conn.get(), pair.take_ours(), peer, 4));
  conn->context = sess.get();
  // With a one-second limit, the "late" case's two-second delay counts as late.
  conn->time_limit = 1;
  // Routes the notify and the stray reply that arrive during the wait to the control agent's
  // handler instead of ending the call.
  conn->unexpected = ndma_dispatch_ctrl_unexpected;

  // The peer runs on its own thread and is joined after ndma_call returns.
  conn_test::Script script([&] {
    ndmp_msg_buf request;
    if (!peer.read_message(4, &request)) return;
    time_t got_at = time(nullptr);
    if (c.prelude == CLOSE_INSTEAD) {
      peer.close();
      return;
    }
    if (c.prelude == NOTIFY_FIRST) {
      ndmp_msg_buf notify = conn_test::message(4, NDMP0_MESSAGE_REQUEST, NDMP4_NOTIFY_DATA_HALTED, 40);
      peer.send_message(&notify);
    }
    if (c.prelude == STRAY_REPLY_FIRST) {
      // Reply sequence 999 matches no request, so the call must skip this reply and keep waiting
      // for reply 42.
      ndmp_msg_buf stray = conn_test::message(4, NDMP0_MESSAGE_REPLY, NDMP4_TAPE_CLOSE, 41, 999);
      peer.send_message(&stray);
    }
    // Sleeps in 50 ms steps until two seconds have passed since the request was read.
    while (c.slow && time(nullptr) < got_at + 2) {
      struct timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    ndmp_msg_buf reply = conn_test::reply_to(request, 4, 42, c.header_error);
    reply.body.ndmp4_tape_close_reply_body.error = static_cast<ndmp4_error>(c.body_error);
    peer.send_message(&reply);
  });

  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  xa.request = v9_request(NDMP9_TAPE_CLOSE);
  EXPECT_EQ(ndma_call(conn.get(), &xa), c.want_rc);
  script.join();

  auto lines = tattle_lines(log, "#T");
  int tattles = 0;
  for (const auto& line : lines) {
    // rfind(prefix, 0) == 0 is a prefix test, because "late" lines end with a varying duration.
    // Exactly one matching line is expected.
    if (c.want_line && line.text.rfind(c.want_line, 0) == 0) {
      tattles++;
      EXPECT_EQ(line.priority, c.priority);
    }
  }
  EXPECT_EQ(tattles, c.want_line ? 1 : 0);
  if (c.slow) {
    EXPECT_NE(lines.at(0).text.find(" seconds"), std::string::npos);
  }
  if (c.want_rc == -1) {
    EXPECT_EQ(lines.at(0).text, std::string(c.want_line) + "exchange-failed");
  }
  if (c.want_rc == 1) {
    EXPECT_EQ(ndmnmb_get_reply_error(&xa.reply), NDMP9_DEVICE_BUSY_ERR);
  }
  if (c.prelude == NOTIFY_FIRST) {
    EXPECT_EQ(log.count("Async request NDMP4_NOTIFY_DATA_HALTED"), 1);
    // The peer received nothing more: a notify is a post and gets no reply.
    EXPECT_TRUE(peer.quiet_for(0)) << "a post is not answered";
  }
  if (c.prelude == STRAY_REPLY_FIRST) {
    EXPECT_TRUE(log.has(LM_WARNING, "#T",
                        "Unexpected message -- probably reply w/ wrong reply_sequence"));
  }
  ndmnmb_free(&xa.reply);
}

INSTANTIATE_TEST_SUITE_P(Cases, Remote_Call, testing::ValuesIn(remote_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The control connection stands in for a resident one when a connection is
// named.
TEST(Send_To_Control, ResidentControlIsReplacedByTheGivenConnection) {
  Resident r;
  Resident other;
  // Makes r's own connection the session's control connection, so the sequence check on other.conn
  // shows that the named connection was used instead.
  r.sess->plumb.control = r.conn;
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  xa.request = v9_request(NDMP9_CONFIG_GET_HOST_INFO);
  unsigned long before = other.conn->next_sequence;
  EXPECT_EQ(ndma_send_to_control(r.sess.get(), &xa, other.conn), 0);
  EXPECT_EQ(other.conn->next_sequence, before + 2);
  ndmnmb_free(&xa.reply);
  r.sess->plumb.control = nullptr;  // owned by the fixture
}

}  // namespace
}  // namespace agent_test
