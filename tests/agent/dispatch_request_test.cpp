// The dispatcher's refusals before a handler runs, the version of the
// session, and translation that fails halfway.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent_fixture.h"
#include "core/failing_allocation.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndmos_linux.h"

namespace agent_test {
namespace {

// A CONNECT_OPEN case: the connection's version, whether a request opened it first, the version
// asked for, and the expected body error, log reason and resulting version.
struct Open_Case {
  const char* name;
  int connection_version;
  bool opened_before;  // by a first CONFIG_GET_HOST_INFO
  int open_version;
  ndmp9_error body_error;
  const char* why;  // logged reason, or null
  int version_after;
};

// A first request opens the connection at its version, after which only the same version is
// accepted. Without one, an explicit open may lower the version; versions 5 and 1 are refused as
// unsupported.
const Open_Case open_cases[] = {
    {"implicit_then_other", 4, true, 3, NDMP9_ILLEGAL_ARGS_ERR, "too late to change version", 4},
    {"implicit_then_same", 4, true, 4, NDMP9_NO_ERR, nullptr, 4},
    {"implicit_at_2_then_4", 2, true, 4, NDMP9_ILLEGAL_ARGS_ERR, "too late to change version", 2},
    {"explicit_lower", 4, false, 3, NDMP9_NO_ERR, nullptr, 3},
    {"explicit_5", 4, false, 5, NDMP9_ILLEGAL_ARGS_ERR, "unsupported protocol version", 4},
    {"explicit_1", 3, false, 1, NDMP9_ILLEGAL_ARGS_ERR, "unsupported protocol version", 3},
};

class Open : public testing::TestWithParam<Open_Case> {};

TEST_P(Open, SetsTheVersionOnce) {
  const Open_Case& c = GetParam();
  Server server(c.connection_version);
  ASSERT_TRUE(server.ok());
  ndmp_msg_buf got;
  if (c.opened_before) {
    ndmp_msg_buf first = wire_request(c.connection_version, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 1);
    ASSERT_EQ(server.request(&first), 0);
    ASSERT_TRUE(server.reply(&got));
    release(&got);
    EXPECT_EQ(server.sess->conn_open, 1u);
  }
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  // The version asked for, narrowed to the field's u_short.
  body.ndmp9_connect_open_request_body.protocol_version = static_cast<u_short>(c.open_version);
  ndmp_msg_buf open = wire_request(c.connection_version, NDMP9_CONNECT_OPEN, &body, 2);
  ASSERT_EQ(server.request(&open), 0);
  ASSERT_TRUE(server.reply(&got));
  EXPECT_EQ(got.header.reply_sequence, 2u);
  // A refusal travels in the body error; the header stays NO_ERR.
  EXPECT_EQ(got.header.error, NDMP0_NO_ERR);
  EXPECT_EQ(ndmnmb_get_reply_error(&got), c.body_error);
  release(&got);
  EXPECT_EQ(server.conn->get()->protocol_version, c.version_after);
  // The tape agent reports a version only once the connection is open, and 0 otherwise.
  EXPECT_EQ(server.sess->tape_acb.protocol_version(),
            server.sess->conn_open ? c.version_after : 0);
  // Open if this request succeeded or an earlier one had opened it; for example explicit_5 is
  // refused with nothing before it, so conn_open stays 0.
  EXPECT_EQ(server.sess->conn_open, c.body_error == NDMP9_NO_ERR || c.opened_before ? 1u : 0u);
  // Each refusal logs one line starting "op=", at LM_ERROR under SERVER_SESS, naming the error and
  // the reason after "why=".
  int refusals = 0;
  for (const auto& line : server.log.lines) {
    if (line.text.rfind("op=", 0) != 0) continue;
    refusals++;
    EXPECT_EQ(line.priority, LM_ERROR);
    EXPECT_EQ(line.tag, "SERVER_SESS");
    EXPECT_NE(line.text.find(" err=NDMP9_ILLEGAL_ARGS_ERR why="), std::string::npos) << line.text;
    if (c.why) {
      EXPECT_EQ(line.text.substr(line.text.find("why=") + 4), c.why);
    }
  }
  // One such line for a refused open, none for an accepted one.
  EXPECT_EQ(refusals, c.why ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Open, testing::ValuesIn(open_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A header that already carries an error came without its body: it is
// refused where it is received, in every version; a post stays unanswered.
TEST(Dispatch, RequestWithHeaderErrorIsUndefined) {
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    Server server(version);
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(server.authenticate(NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD, 1), NDMP9_NO_ERR);
    // A CONNECT_CLOSE request at sequence 2 whose header already carries ILLEGAL_ARGS.
    ndmp_msg_buf bad = conn_test::message(version, NDMP0_MESSAGE_REQUEST,
                                          NDMP0_CONNECT_CLOSE, 2, 0, NDMP0_ILLEGAL_ARGS_ERR);
    ASSERT_EQ(server.request(&bad), 0);
    // A NOTIFY_CONNECTED post at sequence 3 with the same header error.
    ndmp_msg_buf post = conn_test::message(version, NDMP0_MESSAGE_REQUEST,
                                           NDMP0_NOTIFY_CONNECTED, 3, 0, NDMP0_ILLEGAL_ARGS_ERR);
    ASSERT_EQ(server.request(&post), 0);
    ndmp_msg_buf probe = wire_request(version, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 4);
    ASSERT_EQ(server.request(&probe), 0);

    ndmp_msg_buf got;
    // Replies arrive for 2 and then 4; nothing answers the post at 3.
    ASSERT_TRUE(server.reply(&got));
    EXPECT_EQ(got.header.reply_sequence, 2u);
    EXPECT_EQ(got.header.error, NDMP0_UNDEFINED_ERR);
    EXPECT_FALSE(server.conn->get()->chan.eof) << "CONNECT_CLOSE ran";
    ASSERT_TRUE(server.reply(&got));
    EXPECT_EQ(got.header.reply_sequence, 4u);
    release(&got);
  }
}

// Direct dispatch on a connection without a socket.
struct Direct {
  // Declared before sess because new_session takes its address; members are built in declaration
  // order.
  Session_Log log;
  std::unique_ptr<ndm_session> sess = new_session(&log);
  // A connection with no socket: replies are left in xa instead of being sent.
  ndmconn* conn = ndmconn_initialize(nullptr, "#D");
  ndmp_xa_buf xa;

  // context points the connection at the session so dispatch finds it; xa starts zeroed so no
  // stale reply is read.
  explicit Direct(int version) {
    conn->protocol_version = static_cast<char>(version);
    conn->context = sess.get();
    memset(&xa, 0, sizeof xa);
  }
  ~Direct() { ndmconn_destruct(conn); }
  // Each call overwrites xa.request; the reply lands in xa.reply.
  int dispatch(ndmp_msg_buf request) {
    xa.request = request;
    return ndma_dispatch_request(sess.get(), &xa, conn);
  }
};

TEST(Dispatch, RequestOfAnotherVersionIsUndefined) {
  Direct d(4);
  // Authorized, so the authentication gate is not what refuses the request.
  d.sess->conn_authorized = 1;
  ndmp_msg_buf request = wire_request(3, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 7);
  EXPECT_EQ(d.dispatch(request), 0);
  EXPECT_EQ(d.xa.reply.header.error, NDMP0_UNDEFINED_ERR);
  EXPECT_EQ(d.xa.reply.header.reply_sequence, 7u);
  EXPECT_EQ(d.xa.reply.header.message_type, NDMP0_MESSAGE_REPLY);
  // The refusal is written in the request's version, 3, not the session's 4.
  EXPECT_EQ(d.xa.reply.protocol_version, 3);
  EXPECT_EQ(d.sess->conn_open, 0u) << "refused before the implicit open";
}

// These bodies have no version 9 codec: refused before translation, so no
// translated body is left for a codec that does not exist (LSan checks).
TEST(Dispatch, ScsiMessagesWithoutVersion9RowAreNotSupported) {
  static char device[] = "/dev/sg0";
  for (int version : {2, 3, 4}) {
    for (int message9 : {NDMP9_SCSI_SET_TARGET, NDMP9_SCSI_RESET_BUS}) {
      SCOPED_TRACE(testing::Message() << "v" << version << " 0x" << std::hex << message9);
      if (!offered(version, message9)) continue;  // version 4 dropped SCSI_SET_TARGET
      Direct d(version);
      d.sess->conn_authorized = 1;
      ndmp_msg_body body;
      memset(&body, 0, sizeof body);
      // Both messages are given the same body field; the device string is static so it outlives
      // the body.
      body.ndmp9_scsi_set_target_request_body.device = device;
      ndmp_msg_buf request = wire_request(version, message9, &body, 3);
      EXPECT_EQ(d.dispatch(request), 0);
      EXPECT_EQ(d.xa.reply.header.error, NDMP0_NOT_SUPPORTED_ERR);
      // Frees the request encoded for this round.
      ndmnmb_free(&d.xa.request);
    }
  }
}

// Every allocation of the translation failing in turn, on the request
// (client authentication) and on the reply (host information, whose
// version 9 form points into static storage): UNDEFINED_ERR, nothing
// leaked, nothing static freed.
struct Sweep_Case {
  const char* name;
  int version;
  int message9;
  bool text_auth;
};

// Text authentication requests on the request side, and host or server information on the reply
// side.
const Sweep_Case sweep_cases[] = {
    {"client_auth_v2", 2, NDMP9_CONNECT_CLIENT_AUTH, true},
    {"client_auth_v4", 4, NDMP9_CONNECT_CLIENT_AUTH, true},
    {"host_info_v3", 3, NDMP9_CONFIG_GET_HOST_INFO, false},
    {"host_info_v4", 4, NDMP9_CONFIG_GET_HOST_INFO, false},
    {"server_info_v4", 4, NDMP9_CONFIG_GET_SERVER_INFO, false},
};

class Translation_Failure : public testing::TestWithParam<Sweep_Case> {};

TEST_P(Translation_Failure, IsUndefinedAndFreesWhatWasBuilt) {
  const Sweep_Case& c = GetParam();
  Direct d(c.version);
  // Built for every case but sent only where text_auth is set; the credentials need not pass,
  // since the sweep concerns translation.
  ndmp_msg_body body = text_auth_body("nobody", "wrong");
  ndmp_msg_buf request = wire_request(c.version, c.message9, c.text_auth ? &body : nullptr, 5);
  // The lambda returns -1 when the failed allocation surfaced as UNDEFINED_ERR and 0 when dispatch
  // got through.
  int allocations = test::sweep_allocations([&] {
    d.dispatch(request);
    int header_error = d.xa.reply.header.error;
    EXPECT_TRUE(header_error == NDMP0_NO_ERR || header_error == NDMP0_UNDEFINED_ERR)
        << header_error;
    // On a pass that succeeds, the reply's hostname must still equal the session's, so an earlier
    // failed pass left that storage intact.
    if (header_error == NDMP0_NO_ERR && c.message9 == NDMP9_CONFIG_GET_HOST_INFO) {
      EXPECT_STREQ(d.xa.reply.body.ndmp4_config_get_host_info_reply_body.hostname,
                   d.sess->config_info.hostname);
    }
    // Frees each pass's reply so nothing carries over to the next pass.
    ndmnmb_free(&d.xa.reply);
    return header_error == NDMP0_UNDEFINED_ERR ? -1 : 0;
  });
  // At least one allocation must have been swept.
  EXPECT_GT(allocations, 0);
  ndmnmb_free(&request);
}

INSTANTIATE_TEST_SUITE_P(Cases, Translation_Failure, testing::ValuesIn(sweep_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_test

namespace agent_test {
namespace {

// A reply to a peer that has gone fails the step; no signal ends the
// process.
TEST(Dispatch, ReplyToVanishedPeerFailsQuietly) {
  // Restores SIGPIPE's default action, so a write to the closed peer would end the process; the
  // previous action is put back at the end.
  struct sigaction dfl = {}, before;
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &before);

  int fds[2];
  // fds[0] becomes the server connection and the test writes through fds[1].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Session_Log log;
  auto sess = new_session(&log);
  conn_test::Conn conn("#C");
  ASSERT_EQ(ndmconn_accept(conn.get(), fds[0]), 0);
  conn->protocol_version = 4;
  ndmp_msg_buf request = wire_request(4, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 1);
  std::string record = conn_test::fragments(conn_test::record_data(&request), {});
  ASSERT_EQ(write(fds[1], record.data(), record.size()), (ssize_t)record.size());
  // Closing the writer leaves the request readable but gives its reply nowhere to go.
  close(fds[1]);

  // The request is read and served, and the failed reply makes the step return -1.
  EXPECT_EQ(ndma_dispatch_conn(sess.get(), conn.get()), -1);
  sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace agent_test

namespace agent_test {
namespace {

// A reply sent to the server has a reply's body: it is neither dispatched
// as a request (whose body it is not) nor answered.
TEST(Dispatch, ReplyFromClientIsIgnored) {
  // Each version gets a fresh server, authorized directly so no gate refuses anything.
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    Server server(version);
    ASSERT_TRUE(server.ok());
    server.sess->conn_authorized = 1;
    // A reply carrying CONNECT_CLOSE's number at sequence 2; the tape reply that follows has an
    // error in its body.
    ndmp_msg_buf stray = conn_test::message(version, NDMP0_MESSAGE_REPLY, NDMP0_CONNECT_CLOSE, 2);
    ASSERT_EQ(server.request(&stray), 0);
    ndmp_msg_buf tape = conn_test::message(version, NDMP0_MESSAGE_REPLY, 0x300, 3);
    tape.body.ndmp4_tape_open_reply_body.error = NDMP4_ILLEGAL_ARGS_ERR;
    ASSERT_EQ(server.request(&tape), 0);
    // The channel is not at end of file, so the stray reply did not run CONNECT_CLOSE.
    EXPECT_FALSE(server.conn->get()->chan.eof) << "CONNECT_CLOSE ran";
    // The probe's reply at sequence 4 is the first to arrive, so neither stray reply was answered.
    ndmp_msg_buf probe = wire_request(version, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 4);
    ASSERT_EQ(server.request(&probe), 0);
    ndmp_msg_buf got;
    ASSERT_TRUE(server.reply(&got));
    EXPECT_EQ(got.header.reply_sequence, 4u);
    release(&got);

    // Handed to the dispatcher all the same, it is refused unread.
    ndmp_xa_buf xa;
    memset(&xa, 0, sizeof xa);
    xa.request = tape;
    // Dispatch completes and refuses the message with UNDEFINED_ERR in the reply header.
    EXPECT_EQ(ndma_dispatch_request(server.sess.get(), &xa, server.conn->get()), 0);
    EXPECT_EQ(xa.reply.header.error, NDMP0_UNDEFINED_ERR);
  }
}

}  // namespace
}  // namespace agent_test
