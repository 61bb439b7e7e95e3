// A real client connection negotiates and authenticates with a server end
// built on the same connection layer, on port 10000; tshark's NDMP dissector
// reads the capture: no malformed frame, the version the client opened and
// the authentication it used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/core/ndm_md5.h"
#include "ndmp/core/ndmconn.h"
#include "support/auth_bodies.h"
#include "support/ndmp_capture.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "support/xdr_streams.h"

namespace {

// Sent as the client's account and checked by the server end.
const char ACCOUNT[] = "tape-user";
// With text authentication the password travels in clear, so the capture is expected to show it
// verbatim.
const char PASSWORD[] = "wire-visible-in-text-mode";

struct Conversation {
  // 't' picks text authentication and 'm' MD5, as the expected message runs below bear out.
  char letter;       // agent's authentication
  unsigned want;     // version the client asks for, 0 the highest
  int version;       // the one it must open
};

// What the server end saw of the client's authentication.
struct Server_Seen {
  // Stays -1 until a client auth request arrives.
  int auth_type = -1;
  // The raw challenge bytes handed out, kept for comparison with the capture.
  std::string challenge;
  std::string digest;
  bool accepted = false;
};

// The server's side: greeting through ndmconn_accept, then a reply to each
// request until the client goes away.
void serve(int listener, Server_Seen* seen) {
  pollfd p{listener, POLLIN, 0};
  // Waits up to ten seconds for the client. An assertion failure here only returns from this
  // thread, and the client side then fails its own checks.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  ndmconn* conn = ndmconn_initialize(nullptr, "#S");
  ASSERT_NE(conn, nullptr);
  // ndmconn_accept sends the greeting on the new socket; it shows up as the first message of each
  // run.
  ASSERT_EQ(ndmconn_accept(conn, fd), 0);
  // Zeroed until the client asks for auth attributes; a fresh challenge then fills it.
  char challenge[NDMP_MD5_CHALLENGE_LENGTH] = {};

  ndmp_msg_buf request;
  // Each pass answers one request. The loop stops when a receive fails, which in these runs is the
  // client closing.
  while (ndmconn_recv_nmb(conn, &request) == 0) {
    int version = conn->protocol_version;
    ndmp_msg_buf reply;
    // Zeroing leaves every header and body field the switch does not set at zero on the wire.
    std::memset(&reply, 0, sizeof reply);
    reply.protocol_version = static_cast<unsigned char>(version);
    reply.header.message_type = NDMP0_MESSAGE_REPLY;
    reply.header.message = request.header.message;
    // The reply names the request it answers by echoing its sequence number.
    reply.header.reply_sequence = request.header.sequence;
    int opened = 0;
    switch (static_cast<int>(request.header.message)) {
      case NDMP0_CONNECT_OPEN:
        opened = request.body.ndmp4_connect_open_request_body.protocol_version;
        break;
      case static_cast<int>(NDMP4_CONFIG_GET_AUTH_ATTR):
        // The client must ask for MD5 attributes. A new challenge goes out in the reply, and a
        // copy goes to seen for comparison with what the capture shows.
        EXPECT_EQ(test::auth_attr_request_type(request.body, version), NDMP4_AUTH_MD5);
        EXPECT_EQ(ndm_md5_generate_challenge(challenge), 0);
        seen->challenge.assign(challenge, sizeof challenge);
        test::fill_auth_attr_reply(&reply.body, version, 0, NDMP4_AUTH_MD5, challenge);
        break;
      case static_cast<int>(NDMP4_CONNECT_CLIENT_AUTH): {
        test::Client_Auth got;
        EXPECT_TRUE(test::read_client_auth(request.body, version, &got));
        seen->auth_type = got.type;
        seen->digest = got.digest;
        // Accepted only for the right account and either the exact text password or an MD5 digest
        // of the right length that ndm_md5_ok_digest matches against the challenge handed out
        // earlier.
        seen->accepted =
            got.id == ACCOUNT &&
            (got.type == NDMP4_AUTH_TEXT ? got.password == PASSWORD
                                         : got.digest.size() == NDMP_MD5_DIGEST_LENGTH &&
                                               ndm_md5_ok_digest(challenge, PASSWORD, got.digest.data()));
        ndmnmb_set_reply_error(&reply, seen->accepted ? NDMP9_NO_ERR : NDMP9_NOT_AUTHORIZED_ERR);
        break;
      }
      default:
        // Any message not handled above is answered with a not-supported error in the header.
        reply.header.error = NDMP0_NOT_SUPPORTED_ERR;
        break;
    }
    // The request body is freed before the next receive reuses the buffer.
    ndmnmb_free(&request);
    EXPECT_EQ(ndmconn_send_nmb(conn, &reply), 0) << ndmconn_get_err_msg(conn);
    // The new version takes effect only after the open reply is sent, so that reply still goes out
    // under the version in force when the request came in.
    if (opened) conn->protocol_version = static_cast<char>(opened);
  }
  // A clean end is reported as "EOF"; any other message means the connection failed before the
  // client closed it.
  EXPECT_STREQ(ndmconn_get_err_msg(conn), "EOF");
  ndmconn_destruct(conn);
}

// Runs the server end on a thread and the client end here, one conversation per call, then checks
// that the server accepted the authentication.
void talk(int listener, const Conversation& c, Server_Seen* seen) {
  std::thread server(serve, listener, seen);
  ndmagent agent;
  std::memset(&agent, 0, sizeof agent);
  agent.conn_type = NDMCONN_TYPE_REMOTE;
  // Zero asks for the highest version, which the conversation table expects to be 4.
  agent.protocol_version = static_cast<char>(c.want);
  std::strcpy(agent.host, "127.0.0.1");
  // After connecting, the agent's port must read 10000, showing the default was filled in.
  agent.port = 0;  // the default port
  std::strcpy(agent.account, ACCOUNT);
  std::strcpy(agent.password, PASSWORD);
  agent.auth_type = c.letter;
  ndmconn* conn = ndmconn_initialize(nullptr, "#C");
  EXPECT_EQ(ndmconn_connect_agent(conn, &agent), 0) << ndmconn_get_err_msg(conn);
  EXPECT_EQ(agent.port, 10000);
  EXPECT_EQ(conn->protocol_version, c.version);
  EXPECT_EQ(ndmconn_auth_agent(conn, &agent), 0) << ndmconn_get_err_msg(conn);
  // Destroying the client connection closes the socket, so the server's receive fails with end of
  // file and its loop ends. seen is read only after join returns.
  ndmconn_destruct(conn);  // the server then reads end of file
  server.join();
  EXPECT_TRUE(seen->accepted);
}

// Formats like the dissector's message field, e.g. 0x900 becomes "0x00000900"; ten characters and
// the terminator fit in the 16-byte buffer.
std::string hex_message(int msg) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", msg);
  return buf;
}

// Drops the colons between byte pairs, so a byte field shown as "ab:cd" compares with the plain
// hex string "abcd".
std::string without_colons(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

TEST(TsharkOracle, ConnectionNegotiatesAndAuthenticates) {
  // Entering a private network namespace needs root, so other users skip the test rather than fail
  // it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir dir;
  test::Ndmp_Capture capture(dir.file("conn.pcapng"));
  ASSERT_TRUE(capture.start(&why)) << why;
  // One listener serves both conversations; each serve call accepts one connection from it.
  int listener = test::listen_on_10000();
  ASSERT_GE(listener, 0) << std::strerror(errno);
  const Conversation conversations[] = {{'t', 3, 3}, {'m', 0, 4}};
  Server_Seen seen[2];
  // talk joins its server thread before returning, so the two conversations never overlap in the
  // capture.
  for (int i = 0; i < 2; i++) talk(listener, conversations[i], &seen[i]);
  close(listener);
  ASSERT_TRUE(capture.finish(&why)) << why;

  const std::vector<std::string> names{"ndmp.msg",         "ndmp.msg_type", "ndmp.version",
                                       "ndmp.auth_type",   "ndmp.auth.id",  "ndmp.auth.password",
                                       "ndmp.auth.digest", "ndmp.auth.challenge", "_ws.malformed"};
  // Indexes into each frame follow the order of names, e.g. frame[DIGEST] is the list of values
  // shown for "ndmp.auth.digest".
  enum { MSG, TYPE, VERSION, AUTH_TYPE, AUTH_ID, PASSWORD_FIELD, DIGEST, CHALLENGE, MALFORMED };
  auto frames = capture.decode(names, &why);
  ASSERT_TRUE(why.empty()) << why;

  // Each message in a segment of its own: requests and replies alternate.
  struct Expected {
    int message;
    int type;
  };
  // Type 0 is a request and 1 a reply. Both runs open with the greeting, a lone request, then
  // request and reply pairs. The MD5 run adds a 0x103 pair carrying the challenge before the
  // authentication.
  const std::vector<Expected> text_run = {{0x502, 0}, {0x900, 0}, {0x900, 1}, {0x901, 0}, {0x901, 1}};
  const std::vector<Expected> md5_run = {{0x502, 0}, {0x900, 0}, {0x900, 1}, {0x103, 0},
                                         {0x103, 1}, {0x901, 0}, {0x901, 1}};
  // 5 frames for the text run and 7 for the MD5 run make 12, in the order the conversations ran.
  ASSERT_EQ(frames.size(), text_run.size() + md5_run.size());
  size_t at = 0;
  for (int conv = 0; conv < 2; conv++) {
    const auto& run = conv == 0 ? text_run : md5_run;
    // first points at the run's greeting, so first[1] is the open request; in the MD5 run,
    // first[3] and first[4] are the challenge request and reply.
    const auto* first = &frames[at];
    for (size_t i = 0; i < run.size(); i++) {
      const auto& frame = frames[at + i];
      SCOPED_TRACE(testing::Message() << "conversation " << conv << " message " << i);
      EXPECT_EQ(frame[MSG], std::vector<std::string>{hex_message(run[i].message)});
      EXPECT_EQ(frame[TYPE], std::vector<std::string>{std::to_string(run[i].type)});
      EXPECT_TRUE(frame[MALFORMED].empty()) << "malformed";
    }
    // The version the client opened with: the dissector shows the version it
    // assumed for the conversation, then the body's.
    ASSERT_FALSE(first[1][VERSION].empty());
    // back() takes the last value shown, which is the body's version.
    EXPECT_EQ(first[1][VERSION].back(), std::to_string(conversations[conv].version));
    // The second-to-last message of each run is the client's authentication request.
    const auto& auth = first[run.size() - 2];
    if (conv == 0) {
      EXPECT_EQ(auth[AUTH_TYPE], std::vector<std::string>{"1"});
      EXPECT_EQ(auth[AUTH_ID], std::vector<std::string>{ACCOUNT});
      EXPECT_EQ(auth[PASSWORD_FIELD], std::vector<std::string>{PASSWORD});
    } else {
      EXPECT_EQ(first[3][AUTH_TYPE], std::vector<std::string>{"2"});
      ASSERT_EQ(first[4][CHALLENGE].size(), 1u);
      // The challenge shown in the reply must be the bytes the server generated.
      EXPECT_EQ(without_colons(first[4][CHALLENGE][0]), test::hex(seen[1].challenge));
      EXPECT_EQ(auth[AUTH_TYPE], std::vector<std::string>{"2"});
      EXPECT_EQ(auth[AUTH_ID], std::vector<std::string>{ACCOUNT});
      ASSERT_EQ(auth[DIGEST].size(), 1u);
      EXPECT_EQ(without_colons(auth[DIGEST][0]), test::hex(seen[1].digest));
      // MD5 authentication puts the digest on the wire and no password.
      EXPECT_TRUE(auth[PASSWORD_FIELD].empty());
    }
    at += run.size();
  }
}

}  // namespace
