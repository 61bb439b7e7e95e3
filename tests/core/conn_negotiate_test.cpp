// The client's version negotiation and authentication against a scripted
// server on a loopback port, and the server's greeting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "conn_peer.h"
#include "ndmp/core/ndm_md5.h"
#include "support/auth_bodies.h"

namespace {

using namespace conn_test;

// serve_auth checks what the client sends against these two values. For 't' it expects both as
// plain text. For 'm' it expects the account plus an MD5 digest over the server's challenge.
const char ACCOUNT[] = "backup-operator";
const char PASSWORD[] = "c0rrect h0rse battery staple!";

// GREET starts with a proper NOTIFY_CONNECTED. Each of the other three openings must be rejected
// by the client: a close before anything is sent, a CONNECT_OPEN reply that answers nothing, or a
// CONNECT_OPEN request in place of the greeting.
enum Greeting { GREET, CLOSE_AT_ONCE, REPLY_FIRST, OTHER_REQUEST_FIRST };

// The server's greeting and its answer to CONNECT_OPEN; false when the
// script went wrong.
struct Server_Open {
  Greeting how = GREET;
  // Any reason other than NDMP0_CONNECTED makes the client give up, as in ServerShuttingDown and
  // the refused first attempt of FailedConnectionCanConnectAgain.
  int reason = NDMP0_CONNECTED;
  int offer = 4;
  int expect_version = 4;  // 0: no CONNECT_OPEN expected
  // An error either in the body or in the header of the CONNECT_OPEN reply fails the open with
  // "connect-open-failed".
  int open_error = 0;
  int open_header_error = 0;
  int hello_header_error = 0;  // sent without a body
};

// Numbers its messages from 1, so the greeting is 1 and the open reply is 2. Each odd opening
// returns right after its single action. The result is false only when a send or a read fails.
bool serve_open(Peer& peer, const Server_Open& s) {
  unsigned long seq = 1;
  switch (s.how) {
    case CLOSE_AT_ONCE: peer.close(); return true;
    case REPLY_FIRST: {
      ndmp_msg_buf m = message(0, NDMP0_MESSAGE_REPLY, NDMP0_CONNECT_OPEN, seq, 0);
      return peer.send_message(&m);
    }
    case OTHER_REQUEST_FIRST: {
      ndmp_msg_buf m = message(0, NDMP0_MESSAGE_REQUEST, NDMP0_CONNECT_OPEN, seq);
      m.body.ndmp0_connect_open_request_body.protocol_version = 4;
      return peer.send_message(&m);
    }
    case GREET: break;
  }
  ndmp_msg_buf hello = message(0, NDMP0_MESSAGE_REQUEST, NDMP0_NOTIFY_CONNECTED, seq++);
  hello.body.ndmp0_notify_connected_request_body.reason = static_cast<ndmp0_connect_reason>(s.reason);
  hello.body.ndmp0_notify_connected_request_body.protocol_version = static_cast<u_short>(s.offer);
  hello.body.ndmp0_notify_connected_request_body.text_reason = const_cast<char*>("hello");
  hello.header.error = static_cast<ndmp0_error>(s.hello_header_error);
  if (!peer.send_message(&hello)) return false;
  // When expect_version is 0 the client must reject the greeting without opening, so the script
  // stops here. The calling test then checks that the socket closes.
  if (s.expect_version == 0) return true;

  ndmp_msg_buf open;
  // Decoded with the version 0 tables, because no version is agreed yet when CONNECT_OPEN arrives.
  if (!peer.read_message(0, &open)) return false;
  EXPECT_EQ(open.header.message, NDMP0_CONNECT_OPEN);
  EXPECT_EQ(open.body.ndmp0_connect_open_request_body.protocol_version, s.expect_version);
  ndmp_msg_buf answer = reply_to(open, 0, seq++, s.open_header_error);
  answer.body.ndmp0_connect_open_reply_body.error = static_cast<ndmp0_error>(s.open_error);
  return peer.send_message(&answer);
}

// want is the version asked of ndmconn_connect_host_port; with 0 the client opens with the offer,
// capped at 4. result and err are the expected return value and error message. version is only
// checked on success.
struct Greeting_Case {
  const char* name;
  unsigned want;
  Server_Open server;
  int result;
  const char* err;
  int version;  // the connection's afterwards
};

// gtest prints the case by its name in failure messages instead of as raw bytes.
void PrintTo(const Greeting_Case& c, std::ostream* os) { *os << c.name; }

class Negotiation : public testing::TestWithParam<Greeting_Case> {};

// The script thread plays the server while this thread connects. On success the socket must stay
// open and silent; on failure the client itself must close it.
TEST_P(Negotiation, VersionChosenOrSocketClosed) {
  const Greeting_Case& c = GetParam();
  Listener listener;
  ASSERT_GT(listener.port, 0);
  // The lambda holds c and listener by reference; both outlive the thread because it is joined
  // before they go out of scope. An ASSERT inside the lambda only returns from the lambda.
  Script server([&] {
    Peer peer(listener.accept_one(5000));
    ASSERT_GE(peer.fd(), 0);
    ASSERT_TRUE(serve_open(peer, c.server));
    // The peer already closed its end here, so there is nothing left to watch.
    if (c.server.how == CLOSE_AT_ONCE) return;
    if (c.result == 0)
      EXPECT_TRUE(peer.quiet_for(50)) << "the connection stays open";
    else
      EXPECT_TRUE(peer.closed_within(5000)) << "the client closes a failed connection";
  });

  Conn conn;
  Snoop_Log log;
  // Level 4 is the level Snoop_Log::tokens reads, so the last "ERR=" token should match the error
  // message.
  ndmconn_set_snoop(conn.get(), &log.log, 4);
  int rc = ndmconn_connect_host_port(conn.get(), "127.0.0.1", listener.port, c.want);
  EXPECT_EQ(rc, c.result);
  if (rc == 0) {
    EXPECT_EQ(conn->protocol_version, c.version);
    EXPECT_EQ(conn->conn_type, NDMCONN_TYPE_REMOTE);
    EXPECT_EQ(conn->chan.mode, NDMCHAN_MODE_READCHK);
    EXPECT_GE(ndmconn_fileno(conn.get()), 0);
  } else {
    EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), c.err);
    EXPECT_EQ(log.tokens().back(), c.err);
    // A failed connect must leave no socket, type NONE and an idle channel;
    // FailedConnectionCanConnectAgain relies on this to connect the same Conn again.
    EXPECT_EQ(ndmconn_fileno(conn.get()), -1);
    EXPECT_EQ(conn->conn_type, NDMCONN_TYPE_NONE);
    EXPECT_EQ(conn->chan.mode, NDMCHAN_MODE_IDLE);
  }
  // Joined here, before conn is destroyed, so the script's checks run while the client's socket is
  // still in the state the test left it.
  server.join();
}

// A well-formed greeting offering `offer`, after which the script expects CONNECT_OPEN asking for
// `expect_version` (0: none) and answers it with the given body and header errors.
Server_Open greet(int offer, int expect_version, int open_error = 0, int header_error = 0) {
  Server_Open s;
  s.offer = offer;
  s.expect_version = expect_version;
  s.open_error = open_error;
  s.open_header_error = header_error;
  return s;
}

// Offers 4, but the header carries an error; the client rejects the greeting as
// "msg-not-notify-connected" and never opens.
Server_Open greet_with_header_error(int error) {
  Server_Open s = greet(4, 0);
  s.hello_header_error = error;
  return s;
}

// The client must not open after any of these, so expect_version is 0.
Server_Open odd(Greeting how, int reason = NDMP0_CONNECTED) {
  Server_Open s;
  s.how = how;
  s.reason = reason;
  s.expect_version = 0;
  return s;
}

// The client meets an offer of 5 by opening with 4, the highest version it opens with here. An
// offer of 0 or 1 is rejected with the same token as a wrong message, even when version 2 is
// wanted.
INSTANTIATE_TEST_SUITE_P(
    Conn, Negotiation,
    testing::Values(
        Greeting_Case{"OfferOf5OpensWith4", 0, greet(5, 4), 0, "", 4},
        Greeting_Case{"OfferOf3OpensWith3", 0, greet(3, 3), 0, "", 3},
        Greeting_Case{"OfferOf4OpensWith4", 0, greet(4, 4), 0, "", 4},
        Greeting_Case{"WantedVersionBelowTheOffer", 2, greet(4, 2), 0, "", 2},
        Greeting_Case{"WantedVersionAboveTheOffer", 4, greet(3, 0), -1,
                      "connect-want/max-version-mismatch", 0},
        Greeting_Case{"OpenRefusedInTheBody", 0, greet(4, 4, NDMP0_ILLEGAL_ARGS_ERR), -1,
                      "connect-open-failed", 0},
        Greeting_Case{"OpenRefusedInTheHeader", 0, greet(4, 4, 0, NDMP0_NOT_SUPPORTED_ERR), -1,
                      "connect-open-failed", 0},
        Greeting_Case{"ServerClosesAtOnce", 0, odd(CLOSE_AT_ONCE), -1, "recv-notify-connected", 0},
        Greeting_Case{"FirstMessageIsAReply", 0, odd(REPLY_FIRST), -1, "msg-not-notify-connected",
                      0},
        Greeting_Case{"FirstMessageIsAnotherRequest", 0, odd(OTHER_REQUEST_FIRST), -1,
                      "msg-not-notify-connected", 0},
        Greeting_Case{"ServerShuttingDown", 0, odd(GREET, NDMP0_SHUTDOWN), -1,
                      "notify-connected-not-connected", 0},
        // Its body was never sent: nothing in it can be believed.
        Greeting_Case{"GreetingWithHeaderError", 0,
                      greet_with_header_error(NDMP0_NOT_SUPPORTED_ERR), -1,
                      "msg-not-notify-connected", 0},
        Greeting_Case{"OfferOf1", 0, greet(1, 0), -1, "msg-not-notify-connected", 0},
        Greeting_Case{"OfferOf0", 0, greet(0, 0), -1, "msg-not-notify-connected", 0},
        Greeting_Case{"OfferOf1WithVersionWanted", 2, greet(1, 0), -1,
                      "msg-not-notify-connected", 0}),
    [](const testing::TestParamInfo<Greeting_Case>& info) { return info.param.name; });

// The first accepted connection greets with NDMP0_REFUSED, so the first connect returns -1. The
// same Conn then connects to the second accepted connection and opens version 4.
TEST(Negotiation, FailedConnectionCanConnectAgain) {
  Listener listener;
  Script server([&] {
    Peer first(listener.accept_one(5000));
    ASSERT_TRUE(serve_open(first, odd(GREET, NDMP0_REFUSED)));
    Peer second(listener.accept_one(5000));
    ASSERT_TRUE(serve_open(second, greet(4, 4)));
    EXPECT_TRUE(second.quiet_for(50));
  });
  Conn conn;
  EXPECT_EQ(ndmconn_connect_host_port(conn.get(), "127.0.0.1", listener.port, 0), -1);
  EXPECT_EQ(ndmconn_connect_host_port(conn.get(), "127.0.0.1", listener.port, 0), 0)
      << ndmconn_get_err_msg(conn.get());
  EXPECT_EQ(conn->protocol_version, 4);
  server.join();
}

// An empty host name fails with "bad-host-name".
TEST(Negotiation, ConnectFailures) {
  Conn conn;
  EXPECT_EQ(ndmconn_connect_host_port(conn.get(), "", 10000, 0), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "bad-host-name");

  // The listener is closed at the end of the block, so the connect finds nothing listening on that
  // port and fails with "connect".
  int unused_port;
  {
    Listener gone;
    unused_port = gone.port;
  }
  EXPECT_EQ(ndmconn_connect_host_port(conn.get(), "127.0.0.1", unused_port, 0), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "connect");
  EXPECT_EQ(ndmconn_fileno(conn.get()), -1);

  // Once a socket is adopted, both connect and accept fail with "already-connected", an error that
  // names the existing connection and nothing about the host, port or descriptor passed.
  Tcp_Pair pair;
  Peer peer(pair.take_peer());
  ASSERT_TRUE(adopt(conn.get(), pair.take_ours(), peer, 4));
  EXPECT_EQ(ndmconn_connect_host_port(conn.get(), "127.0.0.1", 10000, 0), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "already-connected");
  EXPECT_EQ(ndmconn_accept(conn.get(), 0), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "already-connected");

  // A socket that cannot be made non-blocking would let a read block for
  // ever: the accept fails and leaves the connection unused.
  Conn server;
  // dup followed by close yields a descriptor number that is not open, which accept must reject
  // with "socket".
  int not_open = dup(0);
  ASSERT_GE(not_open, 0);
  close(not_open);
  EXPECT_EQ(ndmconn_accept(server.get(), not_open), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(server.get()), "socket");
  EXPECT_EQ(ndmconn_fileno(server.get()), -1);
  EXPECT_EQ(server->conn_type, NDMCONN_TYPE_NONE);
}

// Accepting on our end makes the connection greet at once: NOTIFY_CONNECTED as request number 1,
// offering version 4 with the text "Successful". next_sequence is left at 2.
TEST(Negotiation, ServerGreetsWithVersion4) {
  Tcp_Pair pair;
  Conn conn;
  Peer peer(pair.take_peer());
  ASSERT_EQ(ndmconn_accept(conn.get(), pair.take_ours()), 0);
  EXPECT_EQ(conn->protocol_version, 4);
  EXPECT_EQ(conn->conn_type, NDMCONN_TYPE_REMOTE);
  EXPECT_EQ(conn->chan.mode, NDMCHAN_MODE_READCHK);
  ndmp_msg_buf hello;
  ASSERT_TRUE(peer.read_message(0, &hello));
  EXPECT_EQ(hello.header.message_type, NDMP0_MESSAGE_REQUEST);
  EXPECT_EQ(hello.header.message, NDMP0_NOTIFY_CONNECTED);
  EXPECT_EQ(hello.header.sequence, 1u);
  const ndmp0_notify_connected_request& b = hello.body.ndmp0_notify_connected_request_body;
  EXPECT_EQ(b.reason, NDMP0_CONNECTED);
  EXPECT_EQ(b.protocol_version, 4);
  EXPECT_STREQ(b.text_reason, "Successful");
  // The decoder allocated the body's string; the caller must free it.
  ndmnmb_free(&hello);
  EXPECT_EQ(conn->next_sequence, 2u);
}

// letter becomes the agent's auth_type. attr_error and attr_type shape the CONFIG_GET_AUTH_ATTR
// reply, which only 'm' asks for. auth_error goes into the CONNECT_CLIENT_AUTH reply.
struct Auth_Case {
  const char* name;
  int version;
  char letter;
  int attr_error;  // CONFIG_GET_AUTH_ATTR reply
  int attr_type;
  int auth_error;  // CONNECT_CLIENT_AUTH reply
  int result;
  const char* err;
};

void PrintTo(const Auth_Case& c, std::ostream* os) { *os << c.name; }

// What the server checks and answers for each method; false when the
// script went wrong.
void serve_auth(Peer& peer, const Auth_Case& c) {
  unsigned long seq = 10;
  int v = c.version;
  // The remaining cases send nothing: 'v' succeeds without an exchange, 'x' fails as
  // "connect-auth-unknown", and version 1 fails with the "-vers-botch" tokens.
  bool sends = c.version >= 2 && (c.letter == 't' || c.letter == 'm' || c.letter == 'n');
  if (!sends) {
    EXPECT_TRUE(peer.quiet_for(100)) << "nothing is sent";
    return;
  }
  char challenge[NDMP_MD5_CHALLENGE_LENGTH];
  if (c.letter == 'm') {
    ndmp_msg_buf ask;
    ASSERT_TRUE(peer.read_message(v, &ask));
    EXPECT_EQ(ask.header.message, NDMP4_CONFIG_GET_AUTH_ATTR);
    EXPECT_EQ(test::auth_attr_request_type(ask.body, v), NDMP4_AUTH_MD5);
    ASSERT_EQ(ndm_md5_generate_challenge(challenge), 0);
    ndmp_msg_buf attr = reply_to(ask, v, seq++);
    test::fill_auth_attr_reply(&attr.body, v, c.attr_error, c.attr_type, challenge);
    ASSERT_TRUE(peer.send_message(&attr));
    if (c.attr_error != 0 || c.attr_type != NDMP4_AUTH_MD5) {
      EXPECT_TRUE(peer.quiet_for(100)) << "no digest without a challenge";
      return;
    }
  }
  ndmp_msg_buf auth;
  ASSERT_TRUE(peer.read_message(v, &auth));
  EXPECT_EQ(auth.header.message, NDMP4_CONNECT_CLIENT_AUTH);
  test::Client_Auth got;
  ASSERT_TRUE(test::read_client_auth(auth.body, v, &got));
  ndmnmb_free(&auth);
  switch (c.letter) {
    case 'n': EXPECT_EQ(got.type, NDMP4_AUTH_NONE); break;
    case 't':
      EXPECT_EQ(got.type, NDMP4_AUTH_TEXT);
      EXPECT_EQ(got.id, ACCOUNT);
      EXPECT_EQ(got.password, PASSWORD);
      break;
    case 'm':
      EXPECT_EQ(got.type, NDMP4_AUTH_MD5);
      EXPECT_EQ(got.id, ACCOUNT);
      // ndm_md5_ok_digest recomputes the 16-byte digest from the same challenge and PASSWORD and
      // returns 1 on a match.
      ASSERT_EQ(got.digest.size(), 16u);
      EXPECT_EQ(ndm_md5_ok_digest(challenge, PASSWORD, got.digest.data()), 1);
      break;
  }
  ndmp_msg_buf answer = reply_to(auth, v, seq++);
  answer.body.ndmp4_connect_client_auth_reply_body.error = static_cast<ndmp4_error>(c.auth_error);
  ASSERT_TRUE(peer.send_message(&answer));
  // Even after NOT_AUTHORIZED the client keeps its socket, which the test also checks through
  // ndmconn_fileno.
  EXPECT_TRUE(peer.quiet_for(50)) << "a failed authentication leaves the connection open";
}

class Authentication : public testing::TestWithParam<Auth_Case> {};

// Connects through ndmconn_connect_agent with the case's version, then authenticates with
// ndmconn_auth_agent and compares the result and the last error token.
TEST_P(Authentication, MethodOfTheAgent) {
  const Auth_Case& c = GetParam();
  Listener listener;
  Script server([&] {
    Peer peer(listener.accept_one(5000));
    // A greeting must offer 2 at least; version 1 is only ever asked for.
    ASSERT_TRUE(serve_open(peer, greet(std::max(c.version, 2), c.version)));
    serve_auth(peer, c);
  });

  ndmagent agent;
  // Zeroed so that every agent field not set below is zero or empty.
  std::memset(&agent, 0, sizeof agent);
  agent.conn_type = NDMCONN_TYPE_REMOTE;
  std::strcpy(agent.host, "127.0.0.1");
  agent.port = listener.port;
  std::strcpy(agent.account, ACCOUNT);
  std::strcpy(agent.password, PASSWORD);
  agent.auth_type = c.letter;
  // This is the wanted version. Against the offer max(version, 2), the client opens with exactly
  // this version.
  agent.protocol_version = static_cast<char>(c.version);
  Conn conn;
  Snoop_Log log;
  ndmconn_set_snoop(conn.get(), &log.log, 4);
  ASSERT_EQ(ndmconn_connect_agent(conn.get(), &agent), 0) << ndmconn_get_err_msg(conn.get());
  EXPECT_EQ(conn->protocol_version, c.version);

  int rc = ndmconn_auth_agent(conn.get(), &agent);
  EXPECT_EQ(rc, c.result);
  if (rc == 0) {
    // "-no-error-" is what the connection reports when nothing has failed.
    EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "-no-error-");
  } else {
    EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), c.err);
    EXPECT_EQ(log.tokens().back(), c.err);
  }
  EXPECT_GE(ndmconn_fileno(conn.get()), 0);
  server.join();
}

const int MD5 = NDMP4_AUTH_MD5;
const int TEXT = NDMP4_AUTH_TEXT;
const int REFUSED = NDMP4_NOT_AUTHORIZED_ERR;

// Refusals map to one token per method. An attribute reply with an error, or with type TEXT, stops
// MD5 before any digest is sent.
INSTANTIATE_TEST_SUITE_P(
    Conn, Authentication,
    testing::Values(
        Auth_Case{"TextV2", 2, 't', 0, 0, 0, 0, ""}, Auth_Case{"TextV3", 3, 't', 0, 0, 0, 0, ""},
        Auth_Case{"TextV4", 4, 't', 0, 0, 0, 0, ""}, Auth_Case{"Md5V2", 2, 'm', 0, MD5, 0, 0, ""},
        Auth_Case{"Md5V3", 3, 'm', 0, MD5, 0, 0, ""}, Auth_Case{"Md5V4", 4, 'm', 0, MD5, 0, 0, ""},
        Auth_Case{"NoneV3", 3, 'n', 0, 0, 0, 0, ""}, Auth_Case{"NoneV4", 4, 'n', 0, 0, 0, 0, ""},
        Auth_Case{"NoExchange", 4, 'v', 0, 0, 0, 0, ""},
        Auth_Case{"UnknownLetter", 4, 'x', 0, 0, 0, -1, "connect-auth-unknown"},
        Auth_Case{"TextRefused", 4, 't', 0, 0, REFUSED, -1, "connect-auth-text-failed"},
        Auth_Case{"NoneRefused", 2, 'n', 0, 0, REFUSED, -1, "connect-auth-none-failed"},
        Auth_Case{"Md5Refused", 3, 'm', 0, MD5, REFUSED, -1, "connect-auth-md5-failed"},
        Auth_Case{"Md5AttrRefused", 4, 'm', REFUSED, MD5, 0, -1, "connect-auth-md5-attr-failed"},
        Auth_Case{"Md5AttrNotMd5", 4, 'm', 0, TEXT, 0, -1, "connect-auth-md5-attr-type-botch"},
        Auth_Case{"TextInVersion1", 1, 't', 0, 0, 0, -1, "connect-auth-text-vers-botch"},
        Auth_Case{"Md5InVersion1", 1, 'm', 0, 0, 0, -1, "connect-auth-md5-vers-botch"},
        Auth_Case{"NoneInVersion1", 1, 'n', 0, 0, 0, -1, "connect-auth-none-vers-botch"}),
    [](const testing::TestParamInfo<Auth_Case>& info) { return info.param.name; });

// A resident agent connects without a socket, speaks version 4 and uses the resident channel mode.
// Authentication with 't' then succeeds with no peer to answer.
TEST(Authentication, ResidentAgentNeedsNoSocket) {
  ndmagent agent;
  std::memset(&agent, 0, sizeof agent);
  agent.conn_type = NDMCONN_TYPE_RESIDENT;
  std::strcpy(agent.host, "(resident)");
  agent.auth_type = 't';
  Conn conn;
  ASSERT_EQ(ndmconn_connect_agent(conn.get(), &agent), 0);
  EXPECT_EQ(conn->conn_type, NDMCONN_TYPE_RESIDENT);
  EXPECT_EQ(conn->protocol_version, 4);
  EXPECT_EQ(conn->chan.mode, NDMCHAN_MODE_RESIDENT);
  EXPECT_EQ(ndmconn_auth_agent(conn.get(), &agent), 0);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "-no-error-");
}

}  // namespace
