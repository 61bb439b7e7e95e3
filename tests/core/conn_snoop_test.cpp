// What a connection traces at each level, and that no level shows the
// password or the digest of an authentication.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "conn_peer.h"
#include "ndmp/core/ndm_md5.h"
#include "support/auth_bodies.h"
#include "support/log_capture.h"

namespace {

using namespace conn_test;

// One to sixteen "xx" separated by single blanks, x a hex digit or '*'.
bool is_hex_line(const std::string& text) {
  // A dump line of k pairs has 3k-1 characters, so its size leaves 2 when divided by 3; the 47
  // bound is sixteen pairs (3*16-1). For example "00 0d" has size 5, and 5 % 3 == 2.
  if (text.size() % 3 != 2 || text.size() > 47) return false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    // Positions 2, 5, 8 and so on must be the separating blanks. Every other position must be a
    // lowercase hex digit or '*', so a line dumped in uppercase would not be taken as a hex line.
    bool ok = i % 3 == 2 ? c == ' ' : (std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c))) || c == '*';
    if (!ok) return false;
  }
  return true;
}

// Every dumped byte in order; a hidden byte is -1.
std::vector<int> dumped_bytes(const Snoop_Log& log) {
  std::vector<int> bytes;
  // Only level-9 lines are scanned, and level-9 lines that do not have the hex shape are skipped.
  // The result joins the bytes of all dump lines in order, across line breaks.
  for (const std::string& line : log.at_level(9)) {
    if (!is_hex_line(line)) continue;
    for (size_t i = 0; i < line.size(); i += 3)
      bytes.push_back(line[i] == '*' ? -1 : std::stoi(line.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// True when the bytes of needle appear together and in order in hay. A hidden byte is -1 and never
// equals a needle byte (0..255), so a masked run breaks any match that crosses it.
bool contains(const std::vector<int>& hay, const std::string& needle) {
  std::vector<int> n;
  // Going through unsigned char keeps bytes above 0x7f in 128..255, the same range std::stoi gave
  // the dumped pairs.
  for (unsigned char c : needle) n.push_back(c);
  return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
}

struct Level_Case {
  int level;
  // The set of trace levels expected among the logged lines once the call succeeds at this snoop
  // level.
  std::set<int> levels;  // of the lines a successful call traces
};

// Lets gtest show a failing parameter as "level N" instead of its raw bytes.
void PrintTo(const Level_Case& c, std::ostream* os) { *os << "level " << c.level; }

class Trace_Level : public testing::TestWithParam<Level_Case> {};

TEST_P(Trace_Level, LinesOfACall) {
  const Level_Case& c = GetParam();
  Tcp_Pair pair;
  Conn conn;
  Peer peer(pair.take_peer());
  ASSERT_TRUE(adopt(conn.get(), pair.take_ours(), peer, 4));
  Snoop_Log log;
  // Tracing is switched on only after adopt, so the log holds just the lines of the one call
  // below.
  ndmconn_set_snoop(conn.get(), &log.log, c.level);

  // The peer's side runs on its own thread: it reads one version-4 request and answers it. The 41
  // given to reply_to shows up in parentheses on the reply's header line checked further down.
  Script script([&] {
    ndmp_msg_buf request;
    ASSERT_TRUE(peer.read_message(4, &request));
    ndmp_msg_buf reply = reply_to(request, 4, 41);
    auto& b = reply.body.ndmp4_config_get_host_info_reply_body;
    // The body's string fields are plain char*, so the literals are cast to fit them.
    b.hostname = const_cast<char*>("traced-host");
    b.os_type = b.os_vers = b.hostid = const_cast<char*>("x");
    ASSERT_TRUE(peer.send_message(&reply));
  });
  // The call uses the connection's own transaction buffer. Zeroing it leaves only the version and
  // message number set for the request.
  ndmp_xa_buf& xa = conn->call_xa_buf;
  std::memset(&xa, 0, sizeof xa);
  xa.request.protocol_version = 4;
  xa.request.header.message = static_cast<ndmp0_message>(NDMP4_CONFIG_GET_HOST_INFO);
  ASSERT_EQ(ndmconn_call(conn.get(), &xa), 0);
  // Joined before any check, so the peer thread's assertions have all run.
  script.join();
  ndmnmb_free(&xa.reply);

  std::set<int> levels;
  // Collects the distinct levels of all logged lines, whatever their count.
  for (const auto& line : log.lines) levels.insert(line.first);
  EXPECT_EQ(levels, c.levels);
  if (c.level >= 5) {
    auto headers = log.at_level(5);
    ASSERT_EQ(headers.size(), 2u);
    // The request and reply header lines carry the same number, 2.
    EXPECT_EQ(headers[0], "C> NDMP4_CONFIG_GET_HOST_INFO 2");
    EXPECT_EQ(headers[1], ">R NDMP4_CONFIG_GET_HOST_INFO 2 (41)");
  }
  if (c.level >= 6) {
    bool shown = false;
    for (const std::string& body : log.at_level(6)) {
      // rfind at position 0 is a prefix test: every body line must start with three blanks.
      EXPECT_EQ(body.rfind("   ", 0), 0u) << body;
      shown = shown || body.find("hostname=traced-host") != std::string::npos;
    }
    EXPECT_TRUE(shown);
  }
  if (c.level >= 9) {
    EXPECT_FALSE(dumped_bytes(log).empty());
    // The hostname the peer sent must be in the dumped bytes, so the dump covers reply bodies.
    EXPECT_TRUE(contains(dumped_bytes(log), "traced-host"));
  }
}

// Level 4 traces nothing, 5 adds the header lines, 6 the body lines, 8 lines of its own, and 9 the
// hex dump on top of those.
INSTANTIATE_TEST_SUITE_P(Conn, Trace_Level,
                         testing::Values(Level_Case{0, {}}, Level_Case{4, {}},
                                         Level_Case{5, {5}}, Level_Case{6, {5, 6}},
                                         Level_Case{8, {5, 6, 8}}, Level_Case{9, {5, 6, 8, 9}}),
                         [](const testing::TestParamInfo<Level_Case>& info) {
                           // Gives the cases the names Level0, Level4 and so on.
                           return "Level" + std::to_string(info.param.level);
                         });

TEST(Trace, HexDumpSixteenBytesToALine) {
  Conn conn;
  Snoop_Log log;
  std::string bytes;
  // Byte i is i*13, at most 19*13 = 247, so nothing wraps. For example byte 16 is 208 = d0 and
  // byte 19 is 247 = f7, as in the second expected line.
  for (int i = 0; i < 20; i++) bytes.push_back(static_cast<char>(i * 13));
  ndmconn_set_snoop(conn.get(), &log.log, 8);
  ndmconn_hex_dump(conn.get(), bytes.data(), 20);
  // At level 8 the dump writes nothing.
  EXPECT_TRUE(log.lines.empty());
  ndmconn_set_snoop(conn.get(), &log.log, 9);
  ndmconn_hex_dump(conn.get(), bytes.data(), 20);
  // At level 9 the 20 bytes become two lines: sixteen, then four.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], std::make_pair(9, std::string("00 0d 1a 27 34 41 4e 5b 68 75 82 8f "
                                                         "9c a9 b6 c3")));
  EXPECT_EQ(log.lines[1], std::make_pair(9, std::string("d0 dd ea f7")));
}

// A client and a server connection on the two ends of one socket, both
// tracing at level 9, go through text and MD5 authentication.
TEST(Trace, CredentialsNeverShown) {
  const char* account = "dump-account";
  const char* password = "Pa55word-that-must-not-leak";
  Tcp_Pair pair;
  // The two connections get the names "#C" and "#S" in their trace lines.
  Conn client("#C"), server("#S");
  ASSERT_EQ(ndmconn_accept(client.get(), pair.take_ours()), 0);
  ASSERT_EQ(ndmconn_accept(server.get(), pair.take_peer()), 0);
  Snoop_Log client_log, server_log;
  ndmconn_set_snoop(client.get(), &client_log.log, 9);
  ndmconn_set_snoop(server.get(), &server_log.log, 9);
  ndmp_msg_buf greeting;
  // One message waits on each end before authentication. Both are read and freed so that the
  // server loop below starts at the client's first request.
  ASSERT_EQ(ndmconn_recv_nmb(client.get(), &greeting), 0);
  ndmnmb_free(&greeting);
  ASSERT_EQ(ndmconn_recv_nmb(server.get(), &greeting), 0);
  ndmnmb_free(&greeting);

  // -9 marks a result the client thread never set.
  int text_rc = -9, md5_rc = -9;
  // Text authentication, then MD5. Each call blocks until the server loop below answers it.
  Script client_side([&] {
    text_rc = ndmconn_auth_text(client.get(), account, password);
    md5_rc = ndmconn_auth_md5(client.get(), account, password);
  });

  // The server: text, then the challenge, then the digest.
  char challenge[NDMP_MD5_CHALLENGE_LENGTH];
  ASSERT_EQ(ndm_md5_generate_challenge(challenge), 0);
  std::string digest;
  // Step 0 answers the text authentication and step 1 answers the MD5 attribute question with the
  // challenge. Step 2 receives the client's digest.
  for (int step = 0; step < 3; step++) {
    ndmp_msg_buf request;
    ASSERT_EQ(ndmconn_recv_nmb(server.get(), &request), 0) << ndmconn_get_err_msg(server.get());
    ndmp_msg_buf reply = reply_to(request, 4, 0);
    if (step == 1) {
      test::fill_auth_attr_reply(&reply.body, 4, 0, NDMP4_AUTH_MD5, challenge);
    } else {
      test::Client_Auth got;
      ASSERT_TRUE(test::read_client_auth(request.body, 4, &got));
      EXPECT_EQ(got.id, account);
      if (step == 0) {
        EXPECT_EQ(got.password, password);
      } else {
        // Kept so the dumps can be searched for the digest itself.
        digest = got.digest;
      }
    }
    ndmnmb_free(&request);
    ASSERT_EQ(ndmconn_send_nmb(server.get(), &reply), 0);
  }
  client_side.join();
  EXPECT_EQ(text_rc, 0);
  EXPECT_EQ(md5_rc, 0);
  ASSERT_EQ(digest.size(), 16u);
  // The 16-byte digest has to match this challenge and password, so the MD5 exchange really
  // carried credentials.
  EXPECT_EQ(ndm_md5_ok_digest(challenge, password, digest.data()), 1);

  for (const Snoop_Log* log : {&client_log, &server_log}) {
    for (const auto& line : log->lines)
      EXPECT_EQ(line.second.find(password), std::string::npos) << line.second;
    std::vector<int> bytes = dumped_bytes(*log);
    EXPECT_TRUE(contains(bytes, "Successful")) << "the dump shows other bodies";
    // At least one byte in the dump is masked.
    EXPECT_NE(std::find(bytes.begin(), bytes.end(), -1), bytes.end()) << "credentials hidden";
    EXPECT_FALSE(contains(bytes, password));
    EXPECT_FALSE(contains(bytes, digest));
    // Catches a mask that hides only the tail of the password: its first 8 characters must not
    // appear either.
    EXPECT_FALSE(contains(bytes, std::string(password, 8))) << "not even part of it";
  }
}

TEST(Conn, FreshConnection) {
  Conn conn;
  ASSERT_NE(conn.get(), nullptr);
  // A fresh connection has no open descriptor and numbers its first message 1.
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "-no-error-");
  EXPECT_EQ(ndmconn_fileno(conn.get()), -1);
  EXPECT_EQ(conn->next_sequence, 1u);
  EXPECT_EQ(conn->time_limit, 0);
  // call and unexpected point at the library's own handlers until a caller replaces them.
  EXPECT_EQ(conn->call, ndmconn_call);
  EXPECT_EQ(conn->unexpected, ndmconn_unexpected);
  EXPECT_TRUE(conn->was_allocated);
  EXPECT_STREQ(conn->chan.name, "#T");

  ndmconn own;  // the caller's record is not freed by destruct
  // Initializing caller-owned storage returns that same pointer. A null name gives the channel the
  // name "#?".
  ASSERT_EQ(ndmconn_initialize(&own, nullptr), &own);
  EXPECT_FALSE(own.was_allocated);
  EXPECT_STREQ(own.chan.name, "#?");
  ndmconn_destruct(&own);
  // Destructing a null connection is accepted without effect.
  ndmconn_destruct(nullptr);
}

TEST(Conn, CodingNeedsAnOpenRemoteConnection) {
  Conn conn;
  // A connection of the wrong type refuses to code the message: it logs one emergency line and
  // records an error text.
  ndmp_msg_buf msg = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_CONFIG_GET_HOST_INFO, 0);
  {
    test::Log_Capture capture;
    EXPECT_EQ(ndmconn_send_nmb(conn.get(), &msg), -1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].priority, LM_EMERGENCY);
    EXPECT_NE(capture.lines()[0].text.find(" != NDMCONN_TYPE_REMOTE(2):"), std::string::npos)
        << capture.lines()[0].text;
  }
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "expect remote conn type");
  // Once the type is remote, the next refusal comes from the connection not being open.
  conn->conn_type = NDMCONN_TYPE_REMOTE;
  EXPECT_EQ(ndmconn_recv_nmb(conn.get(), &msg), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "not-open");
}

TEST(Conn, MessageWithoutCodecIsNotSent) {
  Tcp_Pair pair;
  Conn conn;
  Peer peer(pair.take_peer());
  ASSERT_TRUE(adopt(conn.get(), pair.take_ours(), peer, 4));
  // A message number with no codec: sending it fails before any byte goes out.
  ndmp_msg_buf msg = message(4, NDMP0_MESSAGE_REQUEST, 0x109, 0);
  EXPECT_EQ(ndmconn_send_nmb(conn.get(), &msg), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "unknown-body");
  // Nothing reaches the peer within 50 ms.
  EXPECT_TRUE(peer.quiet_for(50));

  // Received, its record is skipped and the next message is read.
  msg.header.error = NDMP0_NOT_SUPPORTED_ERR;  // encodes the header alone
  // With an error in the header, the record is the 24-byte header alone.
  std::string unknown = record_data(&msg);
  ASSERT_EQ(unknown.size(), 24u);
  // Bytes 20..23 are the last header word, the error field. Zeroing it makes the receiver expect a
  // body, and the 8 'z' bytes follow as that body.
  unknown.replace(20, 4, std::string(4, '\0'));  // no error after all: a body should follow
  unknown += std::string(8, 'z');
  ndmp_msg_buf next = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_NOTIFY_DATA_HALTED, 5);
  // Both records go out back to back, so the receiver must skip the unknown one's body to find the
  // second.
  ASSERT_TRUE(peer.send(fragments(unknown, {}) + fragments(record_data(&next), {})));
  ndmp_msg_buf got;
  // An unknown message is returned as 1, not as an error or a decoded message.
  EXPECT_EQ(ndmconn_recv_nmb(conn.get(), &got), 1);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), "unknown-body");
  // Its header stays for an answer; the buffer holds nothing to free.
  EXPECT_EQ(conn->unknown_header.message, 0x109);
  EXPECT_EQ(conn->unknown_header.sequence, msg.header.sequence);
  EXPECT_EQ(conn->unknown_header.message_type, NDMP0_MESSAGE_REQUEST);
  ndmp_msg_buf zero;
  std::memset(&zero, 0, sizeof zero);
  // The returned buffer is all zero bytes.
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
  {
    test::Log_Capture capture;
    ndmnmb_free(&got);
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front().text;
  }
  // The next read finds the following record intact, so the unknown body was skipped whole.
  ASSERT_EQ(ndmconn_recv_nmb(conn.get(), &got), 0);
  EXPECT_EQ(got.header.sequence, 5u);
  ndmnmb_free(&got);
}

// Printing a file-history post at body level walks its entries once: once
// the lines of entry 6000 are out, the entries before 5000 are made
// unreadable, and the rest of the post still prints. A printer that went
// back to the first entry for every line would fault on them.
struct Fading_Post {
  ndmlog log;  // first: the delivery callback finds the post from it
  char* region = nullptr;
  size_t page = 0;
  ndmp3_file* files = nullptr;
  int lines = 0;

  static void deliver(ndmlog* log, const char*, int level, const char* msg) {
    // The cast works only because log is the struct's first member.
    Fading_Post* self = reinterpret_cast<Fading_Post*>(log);
    // Only body-level lines are counted and can trigger the protection.
    if (level != 6) return;
    self->lines++;
    if (std::strncmp(msg, "   [6000] ", 10) == 0) {
      // The address of entry 5000 is rounded down to its page. Every page before that one becomes
      // unreadable, while entry 5000's page and those after it stay readable.
      uintptr_t keep = reinterpret_cast<uintptr_t>(&self->files[5000]) & ~(self->page - 1);
      // The length runs from the start of the mapping up to that page boundary.
      mprotect(self->region, keep - reinterpret_cast<uintptr_t>(self->region), PROT_NONE);
    }
  }
};

// 0 when all lines of the post came out.
int print_fading_post() {
  const int n = 10000;
  Fading_Post post;
  post.log.deliver = Fading_Post::deliver;
  post.log.ace_deliver = nullptr;
  post.page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // One mapped region holds all entries, so page protection can cover a prefix of the array.
  size_t bytes = n * sizeof(ndmp3_file);
  post.region = static_cast<char*>(
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // Exit code 2 tells a failed mapping apart from a wrong line count (3).
  if (post.region == MAP_FAILED) return 2;
  post.files = reinterpret_cast<ndmp3_file*>(post.region);
  std::memset(post.files, 0, bytes);
  ndmp3_file_stat stat{};
  // Each entry has one stat record, and all of them point at the same zeroed stat.
  for (int i = 0; i < n; i++) post.files[i].stats = {1, &stat};
  ndmp_msg_buf m = message(3, NDMP0_MESSAGE_REQUEST, NDMP3_FH_ADD_FILE, 9);
  m.body.ndmp3_fh_add_file_request_body.files = {n, post.files};
  // Traced directly at level 6, with no connection, through the callback above.
  ndmnmb_snoop(&post.log, "#T", 6, &m, "Recv");
  // Expects one level-6 line for the post plus two per entry: 1 + 2*10000 = 20001.
  return post.lines == 1 + 2 * n ? 0 : 3;
}

TEST(Conn, FileHistoryPostPrintsInOnePass) {
  // Runs in a child process, so a read of a protected page ends only the child. Only exit code 0
  // passes.
  EXPECT_EXIT(exit(print_fading_post()), testing::ExitedWithCode(0), "");
}

}  // namespace
