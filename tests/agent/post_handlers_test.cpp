// A filer's notifications, log posts and file-history posts, and the
// configuration answers, through the dispatcher on a real connection.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "agent_fixture.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/core/ndmp_translate.h"

namespace agent_test {
namespace {

// Sends a post; it is never answered, so the reply read next is the
// probe's behind it, and the connection goes on.
void post(Server& server, int message9, const ndmp_msg_body* body9) {
  // The post goes out with sequence 10 and the probe right behind it with 11. Posts get no reply,
  // so waiting for the post's reply would block. Instead the first reply read must carry 11; had
  // the post been answered, its reply would come first and fail the check.
  ndmp_msg_buf msg = wire_request(server.version, message9, body9, 10);
  EXPECT_EQ(server.request(&msg), 0);
  ndmnmb_free(&msg);
  // A host-info request gets a reply from any version, which makes it usable as the probe after
  // any post.
  ndmp_msg_buf probe = wire_request(server.version, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 11);
  EXPECT_EQ(server.request(&probe), 0);
  ndmnmb_free(&probe);
  ndmp_msg_buf got;
  ASSERT_TRUE(server.reply(&got));
  EXPECT_EQ(got.header.reply_sequence, 11u) << "the post was answered";
  release(&got);
}

// A value that no wire version carries (they map it to a known one) is
// handed to the dispatcher as its version 9 form.
void post_or_hand(Server& server, int message9, ndmp_msg_body* body9, bool only_in_version_9) {
  // Wire forms cannot carry such a value: encoding would map it to a known one. So a version 9
  // request is built by hand and given straight to the version 9 dispatch row, skipping the wire
  // and its translation.
  if (!only_in_version_9) return post(server, message9, body9);
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  xa.request = conn_test::message(9, NDMP0_MESSAGE_REQUEST, message9, 10);
  xa.request.body = *body9;
  // Looks the handler up in the version 9 table by the version 9 message number; a missing row
  // fails the test before any call.
  ndm_dispatch_request_table* row = ndma_drt_lookup(ndma_dispatch_version_table, 9, message9);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->dispatch_request(server.sess.get(), &xa, server.conn->get()), 0);
  // A handler that treats the request as a post marks the reply NO_SEND instead of returning one.
  // This checks the same "never answered" rule that post() checks on the wire.
  EXPECT_TRUE(xa.reply.flags & NDMNMB_FLAG_NO_SEND);
}

// Also serves as a trailing post after raw requests. Its probe reply must carry sequence 11, so
// any reply to an earlier request would be read first and fail.
void post_connected(Server& server) {
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  // Writable static storage because the body field is a non-const char pointer and must stay valid
  // while the message is encoded.
  static char reason[] = "";
  body.ndmp9_notify_connected_request_body.text_reason = reason;
  post(server, NDMP9_NOTIFY_CONNECTED, &body);
}

// Sends a request and reads its reply back into version 9; the header
// error, or -1 without a reply.
int ask(Server& server, int message9, const ndmp_msg_body* body9, ndmp_msg_body* reply9) {
  // Zeroed so that a header error, a missing reply, or a message without a translation row leaves
  // an empty body rather than stale bytes.
  memset(reply9, 0, sizeof *reply9);
  ndmp_msg_buf msg = wire_request(server.version, message9, body9, 20);
  EXPECT_EQ(server.request(&msg), 0);
  ndmnmb_free(&msg);
  ndmp_msg_buf got;
  if (!server.reply(&got)) return -1;
  int header_error = got.header.error;
  // The translation row is looked up for the server's wire version by the version 9 message. The
  // reply is converted only when the header reports no error and such a row exists.
  const reqrep_xlate* row = ndmp_reqrep_by_v9(reqrep_xlate_lookup_version(server.version), message9);
  if (header_error == NDMP0_NO_ERR && row) {
    // The version 9 body filled here is later released by free_reply9, not by release().
    EXPECT_GE(row->reply_xto9(&got.body, reply9), 0);
  }
  release(&got);
  return header_error;
}

// Frees a version 9 reply body that ask() filled.
void free_reply9(int message9, ndmp_msg_body* body) {
  // Wraps the body in a version 9 reply of the same message, so ndmnmb_free frees it by that
  // message's reply type.
  ndmp_msg_buf msg = conn_test::message(9, NDMP0_MESSAGE_REPLY, message9, 0);
  msg.body = *body;
  ndmnmb_free(&msg);
}

// Keeps only lines with a non-negative level; these are the numbered lines the log tests compare.
std::vector<Logged_Line> at_levels(const Session_Log& log) {
  std::vector<Logged_Line> out;
  for (const auto& line : log.lines)
    if (line.level >= 0) out.push_back(line);
  return out;
}

// Each wire version must report TCP as its only connection type. Server info is checked only where
// that version offers it.
TEST(Config, ServerReportsTcpAndTextAndMd5) {
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    Server server(version);
    ASSERT_TRUE(server.ok());
    ndmp_msg_body reply;
    ASSERT_EQ(ask(server, NDMP9_CONFIG_GET_CONNECTION_TYPE, nullptr, &reply), NDMP0_NO_ERR);
    // conntypes is a bit mask indexed by address type; exactly the TCP bit is set.
    EXPECT_EQ(reply.ndmp9_config_get_connection_type_reply_body.config_info.conntypes,
              1u << NDMP9_ADDR_TCP);
    free_reply9(NDMP9_CONFIG_GET_CONNECTION_TYPE, &reply);
    if (!offered(version, NDMP9_CONFIG_GET_SERVER_INFO)) continue;
    ASSERT_EQ(ask(server, NDMP9_CONFIG_GET_SERVER_INFO, nullptr, &reply), NDMP0_NO_ERR);
    // Two auth bits, text and MD5, and no others.
    EXPECT_EQ(reply.ndmp9_config_get_server_info_reply_body.config_info.authtypes,
              (1u << NDMP9_AUTH_TEXT) | (1u << NDMP9_AUTH_MD5));
    free_reply9(NDMP9_CONFIG_GET_SERVER_INFO, &reply);
  }
}

// This server knows no backup type: every name is refused.
TEST(Config, ButypeAttributesOfVersion2) {
  Server server(2);
  ASSERT_TRUE(server.ok());
  // An empty name and two ordinary names are refused alike. The header stays NO_ERR; the refusal
  // travels in the body's own error field.
  for (const char* name : {"dump", "", "tar"}) {
    ndmp_msg_buf msg = conn_test::message(2, NDMP0_MESSAGE_REQUEST, NDMP2_CONFIG_GET_BUTYPE_ATTR, 3);
    msg.body.ndmp2_config_get_butype_attr_request_body.name = const_cast<char*>(name);
    ASSERT_EQ(server.request(&msg), 0);
    ndmp_msg_buf got;
    ASSERT_TRUE(server.reply(&got));
    EXPECT_EQ(got.header.error, NDMP0_NO_ERR);
    EXPECT_EQ(got.body.ndmp2_config_get_butype_attr_reply_body.error, NDMP2_ILLEGAL_ARGS_ERR);
    release(&got);
  }
  // One log line per refused name, three in all, each naming the version 2 op and the version 9
  // error.
  EXPECT_EQ(server.log.count("op=NDMP2_CONFIG_GET_BUTYPE_ATTR err=NDMP9_ILLEGAL_ARGS_ERR why=butype"), 3);

  // Handed a request of another version, it does not serve it.
  ndmp_xa_buf xa;
  memset(&xa, 0, sizeof xa);
  // A request marked version 3 given to the version 2 handler makes it return -1 instead of
  // serving it.
  xa.request.protocol_version = 3;
  EXPECT_EQ(ndmp2_sxa_config_get_butype_attr(server.sess.get(), &xa, server.conn->get()), -1);
}

// Each notification lands in control_acb: a pending counter per kind and the latest body in
// last_*. The two DATA_HALTED posts make that counter 2.
TEST(Notify, CountedForTheControlAgentAndNotAnswered) {
  Server server(4);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  const ndm_control_agent& ca = server.sess->control_acb;
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  body.ndmp9_notify_mover_paused_request_body.reason = NDMP9_MOVER_PAUSE_SEEK;
  // A seek position of 1<<40 needs more than 32 bits, so the check shows the full 64-bit value
  // survives the version 4 wire.
  body.ndmp9_notify_mover_paused_request_body.seek_position = 1ull << 40;
  post(server, NDMP9_NOTIFY_MOVER_PAUSED, &body);
  memset(&body, 0, sizeof body);
  body.ndmp9_notify_data_read_request_body.offset = 4096;
  body.ndmp9_notify_data_read_request_body.length = 8192;
  post(server, NDMP9_NOTIFY_DATA_READ, &body);
  post(server, NDMP9_NOTIFY_DATA_HALTED, nullptr);
  post(server, NDMP9_NOTIFY_DATA_HALTED, nullptr);
  post(server, NDMP9_NOTIFY_MOVER_HALTED, nullptr);
  post_connected(server);

  EXPECT_EQ(ca.pending_notify_mover_paused, 1u);
  EXPECT_EQ(ca.last_notify_mover_paused.reason, NDMP9_MOVER_PAUSE_SEEK);
  EXPECT_EQ(ca.last_notify_mover_paused.seek_position, 1ull << 40);
  EXPECT_EQ(ca.pending_notify_data_read, 1u);
  EXPECT_EQ(ca.last_notify_data_read.offset, 4096u);
  EXPECT_EQ(ca.last_notify_data_read.length, 8192u);
  EXPECT_EQ(ca.pending_notify_data_halted, 2u);
  EXPECT_EQ(ca.pending_notify_mover_halted, 1u);
}

// LOG_FILE: the status word, the level and the tallies.
struct Log_File_Case {
  // Recovery status sent in LOG_FILE.
  int status;
  // Word expected before the file name in the logged line.
  const char* word;
  // Level the logged line is expected to carry.
  int level;
  // Whether the case adds to the ok tally or the error tally.
  bool ok;
};

// Status 0 logs "OK" at level 1 and counts as ok. The others log at level 0 and count as errors.
// Status 9 lies above the highest defined recovery status, so it is handed in directly.
const Log_File_Case log_file_cases[] = {
    {0, "OK", 1, true},
    {5, "I/O error", 0, false},
    {9, "n", 0, false},
};

TEST(Log, FileStatusWordsAndTallies) {
  Server server(4);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  // Level 9 lets lines at levels 0 and 1 both through the filter.
  server.sess->param.log_level = 9;
  int n = 0, ok = 0;
  for (const Log_File_Case& c : log_file_cases) {
    SCOPED_TRACE(c.status);
    // Cleared per case so each case sees exactly its own single line.
    server.log.lines.clear();
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    static char name[] = "/home/a b/file";
    body.ndmp9_log_file_request_body.name = name;
    body.ndmp9_log_file_request_body.recovery_status = static_cast<ndmp9_recovery_status>(c.status);
    post_or_hand(server, NDMP9_LOG_FILE, &body, c.status > NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR);
    // Running tallies across cases: after all three, count is 3, ok is 1 and error is 2.
    n++, ok += c.ok;
    auto lines = at_levels(server.log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "CLF");
    EXPECT_EQ(lines[0].level, c.level);
    // The name, space included, is logged unchanged after the word.
    EXPECT_EQ(lines[0].text, std::string(c.word) + ": /home/a b/file");
    EXPECT_EQ(server.sess->control_acb.recover_log_file_count, n);
    EXPECT_EQ(server.sess->control_acb.recover_log_file_ok, ok);
    EXPECT_EQ(server.sess->control_acb.recover_log_file_error, n - ok);
  }
}

// LOG_MESSAGE: tag and level by type; the text stays one bounded line.
struct Message_Case {
  const char* name;
  int type;
  std::string entry;
  int log_level;
  // A null tag marks a case whose post must leave no numbered line.
  const char* tag;  // null: dropped by the level filter
  // Expected level of the line: 8 normal, 4 debug, 128 error, 32 warning, 16 other.
  int level;
  std::string logged;
};

const std::string LONG(5000, 'x');

// above_the_level sends an error (level 128) with the session level at 127, so it is filtered out.
// forged_line shows newline, carriage return and escape bytes rewritten as \xNN text, so an entry
// cannot start a line of its own. A backslash becomes \x5c, so literal "\x0a" text stays apart
// from an escaped newline. long keeps 1020 characters plus "...".
const Message_Case message_cases[] = {
    {"normal", NDMP9_LOG_NORMAL, "backup started", 200, "CLMn", 8, "backup started"},
    {"debug", NDMP9_LOG_DEBUG, "d", 200, "CLMd", 4, "d"},
    {"error", NDMP9_LOG_ERROR, "e", 200, "CLMe", 128, "e"},
    {"warning", NDMP9_LOG_WARNING, "w", 200, "CLMw", 32, "w"},
    {"other", 9, "o", 200, "CLM?", 16, "o"},
    {"above_the_level", NDMP9_LOG_ERROR, "e", 127, nullptr, 0, ""},
    {"forged_line", NDMP9_LOG_NORMAL, "ok'\n0:00:01.000 SERVER_SESS op=x\r\x1b[2J", 200, "CLMn", 8,
     "ok'\\x0a0:00:01.000 SERVER_SESS op=x\\x0d\\x1b[2J"},
    {"backslash_and_delete", NDMP9_LOG_NORMAL, "a\\x0a\x7f", 200, "CLMn", 8, "a\\x5cx0a\\x7f"},
    {"long", NDMP9_LOG_NORMAL, LONG, 200, "CLMn", 8, std::string(1020, 'x') + "..."},
    {"long_of_escapes", NDMP9_LOG_NORMAL, std::string(2000, '\n'), 200, "CLMn", 8,
     [] {
       // 2000 newlines each escape to four characters: 255 of them fill 1020 characters. The cut
       // lands between escapes, never inside one, and "..." follows.
       std::string s;
       for (int i = 0; i < 255; i++) s += "\\x0a";
       return s + "...";
     }()},
};

class Message : public testing::TestWithParam<Message_Case> {};

TEST_P(Message, TaggedLevelledAndBounded) {
  const Message_Case& c = GetParam();
  Server server(3);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  server.sess->param.log_level = c.log_level;
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  body.ndmp9_log_message_request_body.log_type = static_cast<ndmp9_log_type>(c.type);
  body.ndmp9_log_message_request_body.entry = const_cast<char*>(c.entry.c_str());
  // Types above WARNING have no wire form, so "other" is handed in directly.
  post_or_hand(server, NDMP9_LOG_MESSAGE, &body, c.type > NDMP9_LOG_WARNING);
  auto lines = at_levels(server.log);
  if (c.tag == nullptr) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, c.tag);
  EXPECT_EQ(lines[0].level, c.level);
  // The entry is quoted after the message name; the escaping and cut apply only inside the quotes.
  EXPECT_EQ(lines[0].text, "LOG_MESSAGE: '" + c.logged + "'");
  // The whole line, prefix included, stays under 1100 characters even for the 5000-character
  // entry.
  EXPECT_LT(lines[0].text.size(), 1100u);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, Message, testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Log, Version2LogAndDebug) {
  Server server(2);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  // Level 2 lets through LOG_LOG's line at level 1 and LOG_DEBUG's at level 2.
  server.sess->param.log_level = 2;
  ndmp_msg_buf msg = conn_test::message(2, NDMP0_MESSAGE_REQUEST, NDMP2_LOG_LOG, 3);
  static char entry[] = "one\ntwo";
  msg.body.ndmp2_log_log_request_body.entry = entry;
  // Sent raw as version 2 messages; no reply is read for either.
  ASSERT_EQ(server.request(&msg), 0);
  msg = conn_test::message(2, NDMP0_MESSAGE_REQUEST, NDMP2_LOG_DEBUG, 4);
  static char message[] = "debugging";
  msg.body.ndmp2_log_debug_request_body.message = message;
  ASSERT_EQ(server.request(&msg), 0);
  // The probe behind this post must be the first reply, which shows neither raw request drew one.
  post_connected(server);  // neither was answered
  auto lines = at_levels(server.log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tag, "CLMn");
  EXPECT_EQ(lines[0].level, 1);
  // The same escaping as LOG_MESSAGE applies to version 2 entries.
  EXPECT_EQ(lines[0].text, "LOG_LOG: 'one\\x0atwo'");
  EXPECT_EQ(lines[1].tag, "CLMd");
  EXPECT_EQ(lines[1].level, 2);
  EXPECT_EQ(lines[1].text, "LOG_DEBUG: 'debugging'");
}

// An error the tape agent posts is kept for the job and logged whatever
// the session's level; other posts, and errors of another connection, are
// not. Version 2 posts have no type: all of the tape agent's are errors.
struct Tape_Error_Case {
  const char* name;
  int version;
  // Selects the version 2 raw LOG_LOG path or the version 9 post path.
  int message;  // NDMP9_LOG_MESSAGE or NDMP2_LOG_LOG
  int type;
  // Whether the tape plumbing points at this connection, making the post the tape agent's.
  bool from_tape;
  // Text expected in tape_error afterwards; empty means nothing kept.
  const char* kept;
};

const Tape_Error_Case tape_error_cases[] = {
    {"error of version 4", 4, NDMP9_LOG_MESSAGE, NDMP9_LOG_ERROR, true, "No space left on device"},
    {"error of version 3", 3, NDMP9_LOG_MESSAGE, NDMP9_LOG_ERROR, true, "No space left on device"},
    {"log of version 2", 2, NDMP2_LOG_LOG, 0, true, "No space left on device"},
    {"warning", 4, NDMP9_LOG_MESSAGE, NDMP9_LOG_WARNING, true, ""},
    {"normal", 3, NDMP9_LOG_MESSAGE, NDMP9_LOG_NORMAL, true, ""},
    {"error of the data agent", 4, NDMP9_LOG_MESSAGE, NDMP9_LOG_ERROR, false, ""},
    {"log of the data agent in version 2", 2, NDMP2_LOG_LOG, 0, false, ""},
};

TEST(Log, TapeAgentErrorKept) {
  for (const Tape_Error_Case& c : tape_error_cases) {
    SCOPED_TRACE(c.name);
    Server server(c.version);
    ASSERT_TRUE(server.ok());
    server.sess->conn_authorized = 1;
    // Level 0, so the error line below must come from the tape-error path, not from normal level
    // filtering.
    server.sess->param.log_level = 0;
    // The connection stays the server's own: the plumbing only points at it.
    struct Unplumb {
      ndm_session* sess;
      // Clears the pointer on every exit from the loop body, including an early return from a
      // failed ASSERT.
      ~Unplumb() { sess->plumb.tape = nullptr; }
    } unplumb{server.sess.get()};
    if (c.from_tape) server.sess->plumb.tape = server.conn->get();
    static char entry[] = "No space left on device";
    if (c.message == NDMP2_LOG_LOG) {
      ndmp_msg_buf msg = conn_test::message(2, NDMP0_MESSAGE_REQUEST, NDMP2_LOG_LOG, 3);
      msg.body.ndmp2_log_log_request_body.entry = entry;
      ASSERT_EQ(server.request(&msg), 0);
      post_connected(server);
    } else {
      ndmp_msg_body body;
      memset(&body, 0, sizeof body);
      body.ndmp9_log_message_request_body.log_type = static_cast<ndmp9_log_type>(c.type);
      body.ndmp9_log_message_request_body.entry = entry;
      post(server, NDMP9_LOG_MESSAGE, &body);
    }
    EXPECT_STREQ(server.sess->control_acb.tape_error, c.kept);
    // The error line exists exactly when something was kept.
    EXPECT_EQ(server.log.has(LM_ERROR, "SERVER_SESS", std::string("Tape agent error: ") + entry), *c.kept != '\0');
  }
}

// FH_ADD_DIR: the first two entries of a session are checked, and every
// entry becomes an index line all the same.
struct Dir_Entry {
  // Entry name as posted.
  const char* name;
  // Node number of the entry.
  uint64_t node;
  // Node number of the directory holding the entry.
  uint64_t parent;
};

struct Dir_Case {
  const char* name;
  std::vector<Dir_Entry> entries;
  // Index lines run "CHd parent name UNIX node". A "CHr node" line first appears only when the
  // first entry is ".".
  std::vector<std::string> index;  // "tag text"
  // Expected count of first-entry warnings.
  int first_warnings;
  // Expected count of second-entry warnings.
  int second_warnings;
};

// The second entry must be ".." with the same node and parent as the first ".". second_other_node
// (node 3) and second_parent_differs (parent 1) each warn once. When the first entry is not ".",
// there is no CHr line and both warnings appear. Names are escaped: space to %20, newline to %0A.
const Dir_Case dir_cases[] = {
    {"conforming",
     {{".", 2, 2}, {"..", 2, 2}, {"etc", 12, 2}},
     {"CHr 2", "CHd 2 . UNIX 2", "CHd 2 .. UNIX 2", "CHd 2 etc UNIX 12"},
     0,
     0},
    {"first_not_dot", {{"etc", 12, 2}, {"..", 2, 2}}, {"CHd 2 etc UNIX 12", "CHd 2 .. UNIX 2"}, 1, 1},
    {"second_not_dotdot", {{".", 2, 2}, {"etc", 12, 2}}, {"CHr 2", "CHd 2 . UNIX 2", "CHd 2 etc UNIX 12"}, 0, 1},
    {"second_other_node", {{".", 2, 2}, {"..", 3, 3}}, {"CHr 2", "CHd 2 . UNIX 2", "CHd 3 .. UNIX 3"}, 0, 1},
    {"second_parent_differs", {{".", 2, 2}, {"..", 2, 1}}, {"CHr 2", "CHd 2 . UNIX 2", "CHd 1 .. UNIX 2"}, 0, 1},
    {"names_escaped",
     {{".", 2, 2}, {"..", 2, 2}, {"a b\n", 7, 2}},
     {"CHr 2", "CHd 2 . UNIX 2", "CHd 2 .. UNIX 2", "CHd 2 a%20b%0A UNIX 7"},
     0,
     0},
};

class Add_Dir : public testing::TestWithParam<Dir_Case> {};

TEST_P(Add_Dir, FirstTwoEntriesCheckedAllLogged) {
  const Dir_Case& c = GetParam();
  Server server(4);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  Session_Log index;
  index.attach(&server.sess->control_acb.job.index_log);

  // One post per entry: the count runs across posts.
  for (const Dir_Entry& e : c.entries) {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    // Aggregate order is name, node, parent, matching Dir_Entry.
    ndmp9_dir dir = {const_cast<char*>(e.name), e.node, e.parent};
    body.ndmp9_fh_add_dir_request_body.dirs.dirs_len = 1;
    body.ndmp9_fh_add_dir_request_body.dirs.dirs_val = &dir;
    post(server, NDMP9_FH_ADD_DIR, &body);
  }
  std::vector<std::string> got;
  for (const auto& line : index.lines) got.push_back(line.tag + " " + line.text);
  EXPECT_EQ(got, c.index);
  EXPECT_EQ(server.log.count("WARNING: First add_dir entry is non-conforming"), c.first_warnings);
  EXPECT_EQ(server.log.count("WARNING: Second add_dir entry is non-conforming"), c.second_warnings);
  // Every entry is counted, conforming or not.
  EXPECT_EQ(server.sess->control_acb.job.n_dir_entry, c.entries.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, Add_Dir, testing::ValuesIn(dir_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(File_History, FilesAndNodesBecomeIndexLines) {
  Server server(3);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  Session_Log index;
  index.attach(&server.sess->control_acb.job.index_log);

  ndmp9_file files[2];
  memset(files, 0, sizeof files);
  files[0].unix_path = const_cast<char*>("/etc/passwd");
  files[0].fstat.ftype = NDMP9_FILE_REG;
  // A valid size of 42 should appear as " s42" in the file's index line.
  files[0].fstat.size = {NDMP9_VALIDITY_VALID, 42};
  files[1].unix_path = const_cast<char*>("/tmp");
  files[1].fstat.ftype = NDMP9_FILE_DIR;
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  // Both files travel in one post, each becoming its own CHf line.
  body.ndmp9_fh_add_file_request_body.files = {2, files};
  post(server, NDMP9_FH_ADD_FILE, &body);

  ndmp9_node node;
  memset(&node, 0, sizeof node);
  node.fstat.ftype = NDMP9_FILE_REG;
  node.fstat.node = {NDMP9_VALIDITY_VALID, 77};
  memset(&body, 0, sizeof body);
  body.ndmp9_fh_add_node_request_body.nodes = {1, &node};
  post(server, NDMP9_FH_ADD_NODE, &body);

  ASSERT_EQ(index.lines.size(), 3u);
  EXPECT_EQ(index.lines[0].tag, "CHf");
  // rfind at position 0 is a prefix test: only the start of each line and the size field are
  // checked.
  EXPECT_EQ(index.lines[0].text.rfind("/etc/passwd UNIX f", 0), 0u) << index.lines[0].text;
  EXPECT_NE(index.lines[0].text.find(" s42"), std::string::npos) << index.lines[0].text;
  EXPECT_EQ(index.lines[1].tag, "CHf");
  EXPECT_EQ(index.lines[1].text.rfind("/tmp UNIX f", 0), 0u) << index.lines[1].text;
  EXPECT_EQ(index.lines[2].tag, "CHn");
  // Node lines lead with the node number, here 77, tagged CHn.
  EXPECT_EQ(index.lines[2].text.rfind("77 UNIX f", 0), 0u) << index.lines[2].text;
}

// The tape server's sessions keep no index: the posts are dropped.
TEST(File_History, DroppedWithoutIndexLog) {
  Server server(4);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  // With no index sink, the three file-history posts produce no lines. n_dir_entry stays 0 and no
  // add_dir check warns.
  ASSERT_EQ(server.sess->control_acb.job.index_log.deliver, nullptr);
  ndmp9_dir dir = {const_cast<char*>("etc"), 12, 2};
  ndmp9_file file;
  memset(&file, 0, sizeof file);
  file.unix_path = const_cast<char*>("/etc");
  ndmp9_node node;
  memset(&node, 0, sizeof node);
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  body.ndmp9_fh_add_dir_request_body.dirs = {1, &dir};
  post(server, NDMP9_FH_ADD_DIR, &body);
  memset(&body, 0, sizeof body);
  body.ndmp9_fh_add_file_request_body.files = {1, &file};
  post(server, NDMP9_FH_ADD_FILE, &body);
  memset(&body, 0, sizeof body);
  body.ndmp9_fh_add_node_request_body.nodes = {1, &node};
  post(server, NDMP9_FH_ADD_NODE, &body);
  EXPECT_EQ(server.sess->control_acb.job.n_dir_entry, 0u);
  EXPECT_EQ(server.log.count("WARNING: First add_dir entry is non-conforming"), 0);
}

// A session whose log has no sink for numbered lines drops the log posts.
TEST(Log, DroppedWithoutSink) {
  Server server(4);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  server.sess->param.log_level = 200;
  // Without a sink neither post logs a numbered line, yet the LOG_FILE tally still rises to 1.
  server.sess->param.log.deliver = nullptr;
  static char text[] = "text";
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  body.ndmp9_log_message_request_body.entry = text;
  post(server, NDMP9_LOG_MESSAGE, &body);
  memset(&body, 0, sizeof body);
  body.ndmp9_log_file_request_body.name = text;
  post(server, NDMP9_LOG_FILE, &body);
  EXPECT_TRUE(at_levels(server.log).empty());
  EXPECT_EQ(server.sess->control_acb.recover_log_file_count, 1);
}

// A record of empty file entries well under the record cap, whose version
// 9 form would take far more memory than the record may cost: refused
// unread within the record's budget, and the connection goes on.
TEST(Hostile, FileHistoryFloodBeyondTheBudget) {
  Server server(4);
  ASSERT_TRUE(server.ok());
  server.sess->conn_authorized = 1;
  Session_Log index;
  index.attach(&server.sess->control_acb.job.index_log);

  // Each empty entry is 24 zero bytes on the wire (no names, no
  // statistics, node and position 0): about 7 MB in all.
  const uint32_t entries = 300000;
  ndmp_msg_buf msg = conn_test::message(4, NDMP0_MESSAGE_REQUEST, NDMP4_FH_ADD_FILE, 5);
  // The template's 28 bytes: 24 bytes of header, then a 4-byte list length of zero.
  std::string data = conn_test::record_data(&msg);  // header and an empty list
  ASSERT_EQ(data.size(), 28u);
  // Overwrites the length with 300000 in big-endian order: byte 24 gets entries>>24 and byte 27
  // the low byte.
  for (int i = 0; i < 4; i++) data[24 + i] = static_cast<char>(entries >> (24 - 8 * i));
  // 300000 entries times 24 bytes is 7,200,000 zero bytes of body.
  data.append(size_t(entries) * 24, '\0');
  const std::string record = conn_test::fragments(data, {});

  bool sent = false;
  {
    // The record is larger than the socket holds: sent while it is read.
    conn_test::Script sender([&] { sent = server.client->send(record); });
    // serve() returns 0: the record is refused without ending the connection.
    EXPECT_EQ(server.serve(), 0);
  }
  EXPECT_TRUE(sent);
  // The receive budget's exceeded flag shows the record was refused for cost, before any entry
  // reached the index.
  EXPECT_EQ(server.conn->get()->recv_budget.exceeded, 1);
  EXPECT_TRUE(index.lines.empty());

  // A fresh request with sequence 6 must get its own reply without error, which shows the stream
  // is still in step after the skipped record.
  ndmp_msg_buf probe = wire_request(4, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 6);
  EXPECT_EQ(server.request(&probe), 0);
  ndmnmb_free(&probe);
  ndmp_msg_buf got;
  ASSERT_TRUE(server.reply(&got));
  EXPECT_EQ(got.header.reply_sequence, 6u);
  EXPECT_EQ(got.header.error, NDMP0_NO_ERR);
  release(&got);
}

}  // namespace
}  // namespace agent_test
