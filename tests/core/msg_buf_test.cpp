// Freeing a message buffer, and the error word of a reply in every
// version's numbering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conn_peer.h"
#include "support/wire_message.h"

namespace {

using conn_test::message;

// A decoded reply with an array that the decoder allocated.
void decoded_connection_types(ndmp_msg_buf* out) {
  // The encoder only reads this array; the decoder gives out a separate array of two entries,
  // which ndmnmb_free must release.
  static ndmp4_addr_type types[] = {NDMP4_ADDR_LOCAL, NDMP4_ADDR_TCP};
  ndmp_msg_buf m = message(4, NDMP0_MESSAGE_REPLY, NDMP4_CONFIG_GET_CONNECTION_TYPE, 3, 2);
  m.body.ndmp4_config_get_connection_type_reply_body.error = NDMP4_IO_ERR;
  m.body.ndmp4_config_get_connection_type_reply_body.addr_types.addr_types_len = 2;
  m.body.ndmp4_config_get_connection_type_reply_body.addr_types.addr_types_val = types;
  auto rec = test::encode_message(&m);
  ASSERT_TRUE(rec);
  // Zeroing out first leaves the array pointer null, so XDR decoding allocates a new array instead
  // of writing through a stale pointer; the version selects the version 4 codec.
  std::memset(out, 0, sizeof *out);
  out->protocol_version = 4;
  ASSERT_TRUE(test::decode_message(*rec, out));
}

// The body is clear after the first free, counts and all, so that a second
// free finds nothing to act on.
TEST(MsgBuf, FreeingTwiceIsHarmless) {
  ndmp_msg_buf msg;
  decoded_connection_types(&msg);
  const auto& body = msg.body.ndmp4_config_get_connection_type_reply_body;
  ASSERT_EQ(body.addr_types.addr_types_len, 2u);
  ASSERT_NE(body.addr_types.addr_types_val, nullptr);
  ndmnmb_free(&msg);
  ndmp_msg_body zero;
  std::memset(&zero, 0, sizeof zero);
  // The whole body is compared against zeros, so the length must be cleared as well as the
  // pointer; a null pointer with a length of 2 left behind would give the second free something to
  // act on.
  EXPECT_EQ(std::memcmp(&msg.body, &zero, sizeof zero), 0);
  // Freeing clears only the body, so the header still names the message.
  EXPECT_EQ(msg.header.message, NDMP4_CONFIG_GET_CONNECTION_TYPE);
  ndmnmb_free(&msg);
}

TEST(MsgBuf, BodyNotOwnedIsLeftAlone) {
  char name[] = "borrowed";
  ndmp_msg_buf msg = message(4, NDMP0_MESSAGE_REPLY, NDMP4_CONFIG_GET_HOST_INFO, 3, 2);
  // With NDMNMB_FLAG_NO_FREE the free leaves the body's pointers alone; here hostname points into
  // a stack array.
  msg.flags = NDMNMB_FLAG_NO_FREE;
  msg.body.ndmp4_config_get_host_info_reply_body.hostname = name;
  ndmnmb_free(&msg);
  EXPECT_EQ(msg.body.ndmp4_config_get_host_info_reply_body.hostname, name);
}

// In versions 3 and 4, messages 0x302 and 0x400 put the error in the second 32-bit word of the
// body; every other case here puts it in the first.
struct Error_Word_Case {
  int version;
  int message;
  bool second_word;  // where the error stands in the body
};

TEST(MsgBuf, ReplyErrorWord) {
  const Error_Word_Case cases[] = {
      {2, 0x302, false}, {2, 0x400, false}, {3, 0x302, true},  {3, 0x400, true},
      {4, 0x302, true},  {4, 0x400, true},  {3, 0x100, false}, {4, 0xa00, false},
      {9, 0x302, false}, {0, 0x900, false},
  };
  for (const Error_Word_Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " 0x" << std::hex << c.message);
    ndmp_msg_buf msg = message(c.version, NDMP0_MESSAGE_REPLY, c.message, 1, 1);
    // Reading the body as 32-bit words checks that the first word stays zero when the error
    // belongs in the second.
    uint32_t* words = reinterpret_cast<uint32_t*>(&msg.body);
    ndmnmb_set_reply_error_raw(&msg, NDMP9_IO_ERR);
    if (c.second_word) {
      EXPECT_EQ(msg.body.unf3_error.error, NDMP9_IO_ERR);
      EXPECT_EQ(words[0], 0u);
    } else {
      // The raw setter stores the number without translating it, so this check holds only because
      // NDMP0_IO_ERR and NDMP9_IO_ERR have the same value.
      EXPECT_EQ(msg.body.error, NDMP0_IO_ERR);
      EXPECT_EQ(msg.body.unf3_error.error, 0);
    }
    EXPECT_EQ(ndmnmb_get_reply_error_raw(&msg), NDMP9_IO_ERR);
  }
}

// raw is a number in the version's own numbering, and v9 is what the translating getter should
// return for it.
struct Error_Translation_Case {
  int version;
  int raw;
  int v9;
};

// Version 2's 9 becomes NDMP9_ILLEGAL_ARGS_ERR and its 23 is unknown, but version 3's 23 is
// NDMP9_CONNECT_ERR; versions 0 and 9 pass even 1000 through unchanged.
TEST(MsgBuf, ReplyErrorInVersion9Terms) {
  const Error_Translation_Case cases[] = {
      {2, 9, NDMP9_ILLEGAL_ARGS_ERR},  {2, 23, NDMP9_UNDEFINED_ERR},
      {3, 23, NDMP9_CONNECT_ERR},      {3, 24, NDMP9_UNDEFINED_ERR},
      {4, 26, NDMP9_PRECONDITION_ERR}, {4, 1000, NDMP9_UNDEFINED_ERR},
      {0, 1000, 1000},                 {9, 1000, 1000},
  };
  for (const Error_Translation_Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " error " << c.raw);
    ndmp_msg_buf msg = message(c.version, NDMP0_MESSAGE_REPLY, 0x100, 1, 1);
    ndmnmb_set_reply_error_raw(&msg, static_cast<ndmp9_error>(c.raw));
    EXPECT_EQ(ndmnmb_get_reply_error(&msg), c.v9);
  }
  ndmp_msg_buf v2 = message(2, NDMP0_MESSAGE_REPLY, 0x100, 1, 1);
  // The setter translates from version 9, and NDMP9_CONNECT_ERR has no version 2 number, so the
  // stored value is the undefined error.
  ndmnmb_set_reply_error(&v2, NDMP9_CONNECT_ERR);  // not in version 2
  EXPECT_EQ(ndmnmb_get_reply_error_raw(&v2), NDMP9_UNDEFINED_ERR);
  ndmp_msg_buf v4 = message(4, NDMP0_MESSAGE_REPLY, 0x302, 1, 1);
  ndmnmb_set_reply_error(&v4, NDMP9_DEV_NOT_OPEN_ERR);
  // Version 4 numbers NDMP9_DEV_NOT_OPEN_ERR the same way, and message 0x302 keeps it in the
  // second word.
  EXPECT_EQ(v4.body.unf3_error.error, NDMP9_DEV_NOT_OPEN_ERR);
}

}  // namespace
