// ndmconn_call against a scripted peer: every result it can give, the error
// tokens it leaves, and what it does with messages that are not the reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conn_peer.h"

namespace {

using namespace conn_test;

enum Peer_Action {
  REPLY,              // the reply
  STRAY_REPLY_FIRST,  // a reply to another request, then the reply
  NOTICE_FIRST,       // a log post, then the reply
  RESET,              // reset the connection instead of answering
  CLOSE,              // close it cleanly instead of answering
  TAKE_ONLY,          // read the request, answer nothing
  EXPECT_NOTHING      // nothing must arrive
};

// result is ndmconn_call's return value: 0 for success, 1 for an error in the reply body, -2 for a
// header error, and -1 for failure. tokens is the snoop log's expected error tokens in order.
struct Call_Case {
  const char* name;
  int conn_version;
  int request_version;
  int message;
  Peer_Action action;
  void (*fill_reply)(ndmp_msg_body*);
  int reply_message;  // 0: the request's
  int header_error;
  int result;
  const char* err;  // last error token
  std::vector<std::string> tokens;
  int last_header_error;
  int last_reply_error;
  int unexpected_calls;
};

// Lets gtest print a case by its name.
void PrintTo(const Call_Case& c, std::ostream* os) { *os << c.name; }

// The reply's string fields are non-const, hence the casts on literals.
void host_info_v4(ndmp_msg_body* b, int error) {
  ndmp4_config_get_host_info_reply& r = b->ndmp4_config_get_host_info_reply_body;
  r.error = static_cast<ndmp4_error>(error);
  r.hostname = const_cast<char*>("filer-7");
  r.os_type = const_cast<char*>("OnTap");
  r.os_vers = const_cast<char*>("9.1");
  r.hostid = const_cast<char*>("a1b2");
}

void ok_v4(ndmp_msg_body* b) { host_info_v4(b, 0); }
void illegal_args_v4(ndmp_msg_body* b) { host_info_v4(b, NDMP4_ILLEGAL_ARGS_ERR); }

// Error 23 does not exist in version 2.
void unknown_error_v2(ndmp_msg_body* b) {
  ndmp2_config_get_host_info_reply& r = b->ndmp2_config_get_host_info_reply_body;
  // The expected reply error is NDMP9_UNDEFINED_ERR.
  r.error = static_cast<ndmp2_error>(23);
  r.hostname = r.os_type = r.os_vers = r.hostid = const_cast<char*>("");
}

// Validity masks all set: only the second word is the error.
void tape_state_io_error_v3(ndmp_msg_body* b) {
  ndmp3_tape_get_state_reply& r = b->ndmp3_tape_get_state_reply_body;
  r.invalid = 0xffffffffu;
  r.error = NDMP3_IO_ERR;
}

void data_state_ok_v4(ndmp_msg_body* b) {
  ndmp4_data_get_state_reply& r = b->ndmp4_data_get_state_reply_body;
  // A nonzero mask beside NDMP4_NO_ERR must still give result 0.
  r.unsupported = 0x1f;
  r.error = NDMP4_NO_ERR;
  r.data_connection_addr.addr_type = NDMP4_ADDR_LOCAL;
}

void connection_types_v4(ndmp_msg_body* b) {
  // Static, so the array outlives this function while the reply is encoded.
  static ndmp4_addr_type types[] = {NDMP4_ADDR_LOCAL, NDMP4_ADDR_TCP};
  b->ndmp4_config_get_connection_type_reply_body.addr_types.addr_types_len = 2;
  b->ndmp4_config_get_connection_type_reply_body.addr_types.addr_types_val = types;
}

// Static storage keeps the cases alive for the parameterized suite.
const std::vector<Call_Case>& call_cases() {
  static const std::vector<Call_Case> cases = {
      {"Success", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, REPLY, ok_v4, 0, 0, 0, "-no-error-", {}, 0, 0,
       0},
      {"HeaderError", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, REPLY, ok_v4, 0, NDMP0_NOT_AUTHORIZED_ERR,
       -2, "reply-error-hdr", {"reply-error-hdr"}, 4, -1, 0},
      {"BodyError", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, REPLY, illegal_args_v4, 0, 0, 1,
       "reply-error", {"reply-error"}, 0, NDMP9_ILLEGAL_ARGS_ERR, 0},
      {"BodyErrorInVersion9Terms", 2, 2, NDMP2_CONFIG_GET_HOST_INFO, REPLY, unknown_error_v2, 0, 0,
       1, "reply-error", {"reply-error"}, 0, NDMP9_UNDEFINED_ERR, 0},
      {"ErrorIsTheSecondWordOfTapeState", 3, 3, NDMP3_TAPE_GET_STATE, REPLY,
       tape_state_io_error_v3, 0, 0, 1, "reply-error", {"reply-error"}, 0, NDMP9_IO_ERR, 0},
      {"ValidityMaskIsNoError", 4, 4, NDMP4_DATA_GET_STATE, REPLY, data_state_ok_v4, 0, 0, 0,
       "-no-error-", {}, 0, 0, 0},
      {"ReplyToAnotherRequestFirst", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, STRAY_REPLY_FIRST, ok_v4, 0,
       0, 0, "-no-error-", {}, 0, 0, 1},
      {"NotificationBeforeTheReply", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, NOTICE_FIRST, ok_v4, 0, 0,
       0, "-no-error-", {}, 0, 0, 1},
      {"RightSequenceOtherMessage", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, REPLY, connection_types_v4,
       NDMP4_CONFIG_GET_CONNECTION_TYPE, 0, -1, "msg-mismatch", {"msg-mismatch"}, -1, -1, 0},
      {"PeerResets", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, RESET, nullptr, 0, 0, -1,
       "exchange-failed", {"xdr-hdr", "exchange-failed"}, -1, -1, 0},
      {"PeerCloses", 4, 4, NDMP4_CONFIG_GET_HOST_INFO, CLOSE, nullptr, 0, 0, -1,
       "exchange-failed", {"EOF", "exchange-failed"}, -1, -1, 0},
      {"RequestOfAnotherVersion", 4, 3, NDMP3_CONFIG_GET_HOST_INFO, EXPECT_NOTHING, nullptr, 0, 0,
       -1, "protocol-version-mismatch", {"protocol-version-mismatch"}, -1, -1, 0},
      {"MessageWithoutTableRow", 4, 4, 0x203, EXPECT_NOTHING, nullptr, 0, 0, -1, "no-xdr-found",
       {"no-xdr-found"}, -1, -1, 0},
      {"NeverAnsweredMessageIsOnlySent", 4, 4, NDMP4_NOTIFY_DATA_HALTED, TAKE_ONLY, nullptr, 0, 0,
       0, "-no-error-", {}, -1, -1, 0},
  };
  return cases;
}

struct Unexpected_Seen {
  int calls = 0;
  std::vector<int> messages;
  bool had_entry = false;
};

// Records each message passed to the unexpected handler and whether a log post still has its
// entry, then hands the message on to ndmconn_unexpected.
void count_unexpected(ndmconn* conn, ndmp_msg_buf* msg) {
  auto* seen = static_cast<Unexpected_Seen*>(conn->context);
  seen->calls++;
  seen->messages.push_back(msg->header.message);
  if (msg->header.message == static_cast<int>(NDMP4_LOG_MESSAGE))
    seen->had_entry = msg->body.ndmp4_log_message_post_body.entry != nullptr;
  ndmconn_unexpected(conn, msg);  // frees the body; the call frees it again
}

class Call : public testing::TestWithParam<Call_Case> {};

TEST_P(Call, ResultTokensAndStrayMessages) {
  const Call_Case& c = GetParam();
  Tcp_Pair pair;
  Conn conn;
  Peer peer(pair.take_peer());
  ASSERT_TRUE(adopt(conn.get(), pair.take_ours(), peer, c.conn_version));
  Snoop_Log log;
  ndmconn_set_snoop(conn.get(), &log.log, 4);
  Unexpected_Seen seen;
  conn->context = &seen;
  conn->unexpected = count_unexpected;

  // The peer side runs on a thread. EXPECT_NOTHING only checks that no request arrives within 100
  // ms.
  Script script([&] {
    if (c.action == EXPECT_NOTHING) {
      EXPECT_TRUE(peer.quiet_for(100));
      return;
    }
    ndmp_msg_buf request;
    ASSERT_TRUE(peer.read_message(c.request_version, &request));
    EXPECT_EQ(request.header.message_type, NDMP0_MESSAGE_REQUEST);
    EXPECT_EQ(request.header.message, c.message);
    ndmnmb_free(&request);
    unsigned long seq = 100;
    switch (c.action) {
      case RESET: peer.reset(); return;
      case CLOSE: peer.close(); return;
      case TAKE_ONLY: return;
      case STRAY_REPLY_FIRST: {
        ndmp_msg_buf stray = reply_to(request, c.request_version, seq++);
        // Shifting reply_sequence makes the stray reply match no outstanding request, so it must
        // go to the unexpected handler.
        stray.header.reply_sequence += 100;
        if (c.fill_reply) c.fill_reply(&stray.body);
        ASSERT_TRUE(peer.send_message(&stray));
        break;
      }
      case NOTICE_FIRST: {
        ndmp_msg_buf notice = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_LOG_MESSAGE, seq++);
        notice.body.ndmp4_log_message_post_body.entry = const_cast<char*>("tape 1 mounted");
        ASSERT_TRUE(peer.send_message(&notice));
        break;
      }
      default: break;
    }
    // Replies start at sequence 100. The real reply follows any stray message or notice.
    ndmp_msg_buf reply = reply_to(request, c.request_version, seq++, c.header_error);
    if (c.reply_message) reply.header.message = static_cast<ndmp0_message>(c.reply_message);
    if (c.fill_reply) c.fill_reply(&reply.body);
    ASSERT_TRUE(peer.send_message(&reply));
  });

  ndmp_xa_buf& xa = conn->call_xa_buf;
  // The exchange buffer is zeroed, so only the version and message set here shape the request.
  std::memset(&xa, 0, sizeof xa);
  xa.request.protocol_version = static_cast<unsigned char>(c.request_version);
  xa.request.header.message = static_cast<ndmp0_message>(c.message);
  int rc = ndmconn_call(conn.get(), &xa);
  // The thread is joined before any checks, so the peer has finished every send and read.
  script.join();

  EXPECT_EQ(rc, c.result);
  EXPECT_STREQ(ndmconn_get_err_msg(conn.get()), c.err);
  EXPECT_EQ(log.tokens(), c.tokens);
  EXPECT_EQ(conn->last_message, c.message);
  // The connection records -2 and 1 as the call status, and -1 for every other result, including
  // success.
  EXPECT_EQ(conn->last_call_status, rc == -2 || rc == 1 ? rc : -1);
  EXPECT_EQ(conn->last_header_error, c.last_header_error);
  EXPECT_EQ(conn->last_reply_error, c.last_reply_error);
  EXPECT_EQ(seen.calls, c.unexpected_calls);
  if (c.action == NOTICE_FIRST) {
    EXPECT_EQ(seen.messages, std::vector<int>{NDMP4_LOG_MESSAGE});
    EXPECT_TRUE(seen.had_entry);
  }
  // Only a successful host-info reply is checked for its decoded body and for send and receive
  // times.
  if (rc == 0 && c.fill_reply == ok_v4) {
    EXPECT_STREQ(xa.reply.body.ndmp4_config_get_host_info_reply_body.hostname, "filer-7");
    EXPECT_GE(conn->received_ms, conn->sent_ms);
    EXPECT_GT(conn->sent_ms, 0);
  }
  ndmnmb_free(&xa.reply);
}

// The third argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Conn, Call, testing::ValuesIn(call_cases()),
                         [](const testing::TestParamInfo<Call_Case>& info) {
                           return info.param.name;
                         });

}  // namespace
