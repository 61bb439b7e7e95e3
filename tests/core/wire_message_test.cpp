// Whole messages of the wire versions: the common header, then the body that
// the version's table codes for the header's message, only when the header
// carries no error.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "ndmp/core/ndmp_msg_buf.h"
#include "support/xdr_streams.h"

namespace {

using test::hex;
using test::unhex;

// Round-trips whole NDMP messages through a codec that codes the common header and then, only when
// the header's error is zero, the body that ndmnmb_find_xdrproc picks for the buffer's protocol
// version. Each row of message_cases pairs a version, a header from request or reply, a body
// filler and the expected hex. The parameterised tests encode a zeroed Message through memory and
// record streams, decode the hex back, re-encode and free it, and check that every shorter prefix
// fails. NoRowNoBody covers headers for which no table row gives a body codec.
char* s(const char* text) { return const_cast<char*>(text); }

// What a connection does with one record; the buffer's protocol_version
// says which table codes the body.
bool_t xdr_message(XDR* xdrs, ndmp_msg_buf* m) {
  if (!xdr_ndmp0_header(xdrs, &m->header)) return FALSE;
  // A nonzero error means the wire holds only the 24-byte header, so TRUE comes back with the body
  // untouched; the error rows and the 0x5a check rely on this.
  if (m->header.error != NDMP0_NO_ERR) return TRUE;
  // On decode the lookup sees the header just read; on encode it sees the header the test stored.
  xdrproc_t body = ndmnmb_find_xdrproc(m);
  // No codec for this message and version fails the whole message even though the header coded.
  return body != nullptr && (*body)(xdrs, &m->body, 0);
}

// Wrapped into the xdrproc_t form that the stream helpers take.
const xdrproc_t message_codec = test::proc(xdr_message);

struct Message_Case {
  const char* what;
  int version;
  ndmp0_header header;
  void (*fill)(ndmp_msg_body*);
  const char* wire;  // the whole message, header first
};

// Reply sequence and error are zero and the time stamp is fixed, so the words match
// REQUEST_HEADER.
ndmp0_header request(int msg, u_long sequence) {
  return {sequence, 0x5f5e1000, NDMP0_MESSAGE_REQUEST, static_cast<ndmp0_message>(msg), 0,
          NDMP0_NO_ERR};
}

// The sequence is one past the one answered: reply(msg, 3) gives sequence 4 and reply_sequence 3,
// the 00000004 … 00000003 of the v2 host info row.
ndmp0_header reply(int msg, u_long reply_sequence, ndmp0_error error = NDMP0_NO_ERR) {
  return {reply_sequence + 1, 0x5f5e1000, NDMP0_MESSAGE_REPLY, static_cast<ndmp0_message>(msg),
          reply_sequence, error};
}

// Six 32-bit words, 24 bytes: sequence, time stamp, message type (0 request, 1 reply), message,
// reply sequence, error.
#define REQUEST_HEADER(SEQ, MSG) SEQ " 5f5e1000 00000000 " MSG " 00000000 00000000 "
#define REPLY_HEADER(SEQ, MSG, REPLY_SEQ, ERR) SEQ " 5f5e1000 00000001 " MSG " " REPLY_SEQ " " ERR " "

void no_body(ndmp_msg_body*) {}

const Message_Case message_cases[] = {
    {"v0 connect open", 0, request(NDMP0_CONNECT_OPEN, 1),
     [](ndmp_msg_body* b) { b->ndmp0_connect_open_request_body.protocol_version = 4; },
     REQUEST_HEADER("00000001", "00000900") "00000004"},
    {"v0 notify connected", 0, request(NDMP0_NOTIFY_CONNECTED, 0),
     [](ndmp_msg_body* b) {
       // The string codes as its length 5, then its bytes padded to a four-byte boundary, hence
       // 6f000000.
       b->ndmp0_notify_connected_request_body = {NDMP0_CONNECTED, 4, s("Hello")};
     },
     REQUEST_HEADER("00000000", "00000502") "00000000 00000004 00000005 48656c6c 6f000000"},
    {"v2 host info request has no body", 2, request(NDMP2_CONFIG_GET_HOST_INFO, 3), no_body,
     REQUEST_HEADER("00000003", "00000100")},
    {"v2 host info reply", 2, reply(NDMP2_CONFIG_GET_HOST_INFO, 3),
     [](ndmp_msg_body* b) {
       static ndmp2_auth_type types[] = {NDMP2_AUTH_NONE};
       // Each empty string codes as a lone zero length word; the list codes as its count 1, then
       // one entry.
       b->ndmp2_config_get_host_info_reply_body = {NDMP2_NO_ERR, s("h"), s(""), s(""), s(""),
                                                   {1, types}};
     },
     REPLY_HEADER("00000004", "00000100", "00000003", "00000000")
     "00000000 00000001 68000000 00000000 00000000 00000000 00000001 00000000"},
    {"v2 mover listen reply", 2, reply(NDMP2_MOVER_LISTEN, 9),
     [](ndmp_msg_body* b) {
       b->ndmp2_mover_listen_reply_body.mover.addr_type = NDMP2_ADDR_TCP;
       // Port 40000 is 0x9c40; the error, left unset, stays zero from the zeroed buffer.
       b->ndmp2_mover_listen_reply_body.mover.ndmp2_mover_addr_u.addr = {0x7f000001, 40000};
     },
     REPLY_HEADER("0000000a", "00000a01", "00000009", "00000000")
     "00000000 00000001 7f000001 00009c40"},
    {"v2 recover with file history", 2, request(NDMP2_DATA_START_RECOVER_FILEHIST, 11),
     [](ndmp_msg_body* b) {
       static ndmp2_pval env[] = {{s("A"), s("")}};
       b->ndmp2_data_start_recover_request_body.env = {1, env};
       // Fields the filler leaves unset keep their zero and code as zero words or empty lists.
       b->ndmp2_data_start_recover_request_body.bu_type = s("dump");
     },
     REQUEST_HEADER("0000000b", "0000040b")
     "00000000 00000001 00000001 41000000 00000000 00000000 00000004 64756d70"},
    {"v2 log", 2, request(NDMP2_LOG_LOG, 2),
     [](ndmp_msg_body* b) { b->ndmp2_log_log_request_body.entry = s("x"); },
     REQUEST_HEADER("00000002", "00000600") "00000001 78000000"},
    {"v3 tape open", 3, request(NDMP3_TAPE_OPEN, 12),
     [](ndmp_msg_body* b) {
       // Nine path bytes pad to twelve: 00000009, then three words.
       b->ndmp3_tape_open_request_body = {s("/dev/nst0"), NDMP3_TAPE_RDWR_MODE};
     },
     REQUEST_HEADER("0000000c", "00000300") "00000009 2f646576 2f6e7374 30000000 00000001"},
    {"v3 connect close has no body", 3, request(NDMP3_CONNECT_CLOSE, 5), no_body,
     REQUEST_HEADER("00000005", "00000902")},
    {"v3 tape state", 3, reply(NDMP3_TAPE_GET_STATE, 6),
     [](ndmp_msg_body* b) {
       auto& r = b->ndmp3_tape_get_state_reply_body;
       r.invalid = 0x40;
       r.file_num = 1;
       r.block_size = 512;
       // A 64-bit value codes as two words, high word first, so 2^33 appears as 00000002 00000000.
       r.space_remain = 1ull << 33;
     },
     REPLY_HEADER("00000007", "00000302", "00000006", "00000000")
     "00000040 00000000 00000000 00000001 00000000 00000200 00000000 00000000 00000000 "
     "00000002 00000000 00000000"},
    {"v3 SCSI execute CDB", 3, request(NDMP3_SCSI_EXECUTE_CDB, 4),
     [](ndmp_msg_body* b) {
       static char cdb[] = {0, 0, 0, 0, 0, 0};
       // The six-byte CDB pads to eight, two zero words after its count; the empty data-out list
       // is one zero word.
       b->ndmp3_execute_cdb_request_body = {0, 10, 0, {6, cdb}, {0, nullptr}};
     },
     REQUEST_HEADER("00000004", "00000206")
     "00000000 0000000a 00000000 00000006 00000000 00000000 00000000"},
    {"v3 recover with file history", 3, request(NDMP3_DATA_START_RECOVER_FILEHIST, 8),
     [](ndmp_msg_body* b) {
       // The last two fields code as 64-bit pairs: 1 as 00000000 00000001 and 2 as 00000000
       // 00000002.
       static ndmp3_name names[] = {{s("/a"), s("/r"), s("b"), s(""), 1, 2}};
       b->ndmp3_data_start_recover_request_body = {{0, nullptr}, {1, names}, s("dump")};
     },
     REQUEST_HEADER("00000008", "0000040b")
     "00000000 00000001 00000002 2f610000 00000002 2f720000 00000001 62000000 00000000 "
     "00000000 00000001 00000000 00000002 00000004 64756d70"},
    {"v4 tape execute CDB reply", 4, reply(NDMP4_TAPE_EXECUTE_CDB, 10),
     [](ndmp_msg_body* b) {
       static char sense[] = {0x70, 0, 5};
       // Three sense bytes plus one pad byte fill the final word 70000500.
       b->ndmp4_execute_cdb_reply_body = {NDMP4_NO_ERR, 2, 0, {0, nullptr}, {3, sense}};
     },
     REPLY_HEADER("0000000b", "00000307", "0000000a", "00000000")
     "00000000 00000002 00000000 00000000 00000003 70000500"},
    {"v4 mover listen reply", 4, reply(NDMP4_MOVER_LISTEN, 20),
     [](ndmp_msg_body* b) {
       static ndmp4_pval env[] = {{s("IF"), s("eth0")}};
       // The first entry carries a one-pair environment; the second's empty one codes as a single
       // zero word.
       static ndmp4_tcp_addr tcp[] = {{0x7f000001, 40000, {1, env}}, {0x0a000001, 40000, {0, nullptr}}};
       auto& a = b->ndmp4_mover_listen_reply_body.connect_addr;
       a.addr_type = NDMP4_ADDR_TCP;
       a.ndmp4_addr_u.tcp_addr = {2, tcp};
     },
     REPLY_HEADER("00000015", "00000a01", "00000014", "00000000")
     "00000000 00000001 00000002 7f000001 00009c40 00000001 00000002 49460000 00000004 "
     "65746830 0a000001 00009c40 00000000"},
    {"v4 data halted", 4, request(NDMP4_NOTIFY_DATA_HALTED, 30),
     [](ndmp_msg_body* b) {
       b->ndmp4_notify_data_halted_post_body.reason = NDMP4_DATA_HALT_SUCCESSFUL;
     },
     REQUEST_HEADER("0000001e", "00000501") "00000001"},
    {"v4 add file", 4, request(NDMP4_FH_ADD_FILE, 31),
     [](ndmp_msg_body* b) {
       // Each union codes its discriminant word before its arm: the UNIX name is one string, the
       // NT name two.
       static ndmp4_file_name names[2];
       names[0].fs_type = NDMP4_FS_UNIX;
       names[0].ndmp4_file_name_u.unix_name = s("u");
       names[1].fs_type = NDMP4_FS_NT;
       names[1].ndmp4_file_name_u.nt_name = {s("n"), s("d")};
       static ndmp4_file files[] = {{{2, names}, {0, nullptr}, 5, 6}};
       b->ndmp4_fh_add_file_post_body.files = {1, files};
     },
     REQUEST_HEADER("0000001f", "00000703")
     "00000001 00000002 00000000 00000001 75000000 00000001 00000001 6e000000 00000001 "
     "64000000 00000000 00000000 00000005 00000000 00000006"},
    // A header error stands for the whole reply: no body follows.
    {"v4 reply with an error", 4, reply(NDMP4_TAPE_OPEN, 1, NDMP0_NOT_SUPPORTED_ERR), no_body,
     REPLY_HEADER("00000002", "00000300", "00000001", "00000001")},
    {"v2 reply with an error", 2, reply(NDMP2_TAPE_GET_STATE, 1, NDMP0_DEV_NOT_OPEN_ERR), no_body,
     REPLY_HEADER("00000002", "00000302", "00000001", "00000006")},
};

// Lets googletest print a failing parameter by its what text.
void PrintTo(const Message_Case& c, std::ostream* os) { *os << c.what; }

// A zeroed buffer, as a connection prepares it before reading.
struct Message {
  ndmp_msg_buf m;
  explicit Message(int version) {
    // Zeroing gives unset fields their zero values and leaves pointers null for decoding to fill.
    std::memset(&m, 0, sizeof m);
    m.protocol_version = static_cast<unsigned char>(version);
  }
};

bool same_header(const ndmp0_header& a, const ndmp0_header& b) {
  return a.sequence == b.sequence && a.time_stamp == b.time_stamp &&
         a.message_type == b.message_type && a.message == b.message &&
         a.reply_sequence == b.reply_sequence && a.error == b.error;
}

class Whole_Message : public testing::TestWithParam<Message_Case> {};

TEST_P(Whole_Message, EncodesHeaderThenBody) {
  const Message_Case& c = GetParam();
  Message out(c.version);
  out.m.header = c.header;
  c.fill(&out.m.body);
  auto mem = test::encode_mem(message_codec, &out.m);
  ASSERT_TRUE(mem);
  EXPECT_EQ(hex(*mem), hex(unhex(c.wire)));
  // The record stream must give the same bytes in as_record's framing.
  auto rec = test::encode_record(message_codec, &out.m);
  ASSERT_TRUE(rec);
  EXPECT_EQ(hex(*rec), hex(test::as_record(unhex(c.wire))));
}

TEST_P(Whole_Message, DecodesAndFreesThroughTheBuffer) {
  const Message_Case& c = GetParam();
  std::string wire = unhex(c.wire);
  for (bool record : {false, true}) {
    SCOPED_TRACE(record ? "record" : "memory");
    Message in(c.version);
    // A reply with an error must leave the body as it was.
    bool header_only = c.header.error != NDMP0_NO_ERR;
    // If byte 15 still holds 0x5a after decoding, the body codec never ran.
    if (header_only) std::memset(&in.m.body, 0x5a, 16);
    size_t used = wire.size();
    ASSERT_TRUE(record ? test::decode_record(message_codec, &in.m, test::as_record(wire))
                       : test::decode_mem(message_codec, &in.m, wire, &used));
    // decode_mem reports what it consumed, which must be the whole input; on the record path used
    // keeps its preset size.
    EXPECT_EQ(used, wire.size());
    EXPECT_TRUE(same_header(in.m.header, c.header));
    if (header_only) {
      // An error reply is exactly the 24-byte header.
      EXPECT_EQ(wire.size(), 24u);
      EXPECT_EQ(reinterpret_cast<unsigned char*>(&in.m.body)[15], 0x5a);
      continue;
    }
    auto again = test::encode_mem(message_codec, &in.m);
    ASSERT_TRUE(again);
    // Re-encoding the decoded buffer must reproduce the input byte for byte.
    EXPECT_EQ(hex(*again), hex(wire));
    ndmnmb_free(&in.m);  // the sanitizer build reports what it leaves behind
  }
}

TEST_P(Whole_Message, CutShortFailsAndFreesCleanly) {
  const Message_Case& c = GetParam();
  std::string wire = unhex(c.wire);
  // Every prefix, from empty to one byte short, must fail.
  for (size_t len = 0; len < wire.size(); len++) {
    Message in(c.version);
    EXPECT_FALSE(test::decode_mem(message_codec, &in.m, wire.substr(0, len))) << len;
    // Below 24 bytes the header fails before any body is started; from 24 on the body codec may
    // have allocated part of the body.
    if (len >= 24) ndmnmb_free(&in.m);
  }
}

INSTANTIATE_TEST_SUITE_P(Wire, Whole_Message, testing::ValuesIn(message_cases),
                         [](const testing::TestParamInfo<Message_Case>& info) {
                           std::string name;
                           // Characters other than letters and digits become underscores: "v2 log"
                           // becomes v2_log.
                           for (const char* p = info.param.what; *p; p++)
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

// Without a row nothing past the header can be coded: a reply to a message
// that is never answered, a number the version does not have, or one whose
// codecs exist but are reached by no row.
TEST(WholeMessage, NoRowNoBody) {
  // Each case is a version with a header for which the table gives no body codec.
  struct Case {
    int version;
    ndmp0_header header;
  } cases[] = {
      {4, reply(NDMP4_NOTIFY_DATA_HALTED, 1)},
      {2, reply(NDMP2_LOG_DEBUG, 1)},
      {4, request(0x203, 1)},
      {4, request(NDMP4_CONFIG_GET_EXT_LIST, 1)},
      {4, request(NDMP4_CONFIG_SET_EXT_LIST, 1)},
      {3, request(NDMP2_CONFIG_GET_BUTYPE_ATTR, 1)},
      {2, request(NDMP3_DATA_CONNECT, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " message 0x" << std::hex
                                    << c.header.message);
    Message out(c.version);
    out.m.header = c.header;
    EXPECT_FALSE(test::encode_mem(message_codec, &out.m));
    // The header alone still encodes, giving a valid 24-byte start for the decode below.
    auto header = test::encode_mem(test::proc(xdr_ndmp0_header), &out.m.header);
    ASSERT_TRUE(header);
    Message in(c.version);
    // Sixty-four zero bytes after the header rule out running short of input, so only the missing
    // body codec can fail the decode.
    EXPECT_FALSE(test::decode_mem(message_codec, &in.m, *header + std::string(64, '\0')));
  }
}

}  // namespace
