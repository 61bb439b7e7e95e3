// The common header and the 64-bit codecs against bytes written by hand,
// through a memory stream and through a record-marking stream.
#include <gtest/gtest.h>

#include <cstdint>

#include "ndmp/core/ndmp0_xdr.h"
#include "ndmp/core/ndmp_xdr_common.h"
#include "support/xdr_streams.h"

namespace {

using test::hex;
using test::unhex;

// The wire text is hex bytes, with a space between 32-bit words that unhex ignores.
struct Quad_Case {
  uint64_t value;
  const char* wire;
};

// The values cross the 32-bit boundary: the low word's top bit set, a carry into the high word,
// the high word alone, and all ones.
const Quad_Case quad_cases[] = {
    {0, "00000000 00000000"},
    {0x7FFFFFFFull, "00000000 7fffffff"},
    {0x80000000ull, "00000000 80000000"},
    {0xFFFFFFFFull, "00000000 ffffffff"},
    {0x100000000ull, "00000001 00000000"},
    {0x180000000ull, "00000001 80000000"},
    {0x1FFFFFFFFull, "00000001 ffffffff"},
    {0xFFFFFFFF00000000ull, "ffffffff 00000000"},
    {0x8000000000000000ull, "80000000 00000000"},
    {0xFFFFFFFFFFFFFFFFull, "ffffffff ffffffff"},
};

using Quad_Codec = bool_t (*)(XDR*, uint64_t*);
const Quad_Codec quad_codecs[] = {xdr_ndmp2_u_quad, xdr_ndmp3_u_quad, xdr_ndmp4_u_quad,
                                  xdr_ndmp9_u_quad};

// Every version's codec sends the high word first.
TEST(UQuad, EveryVersionCodesHighWordFirst) {
  for (Quad_Codec codec : quad_codecs)
    for (const Quad_Case& c : quad_cases) {
      SCOPED_TRACE(c.wire);
      uint64_t value = c.value;
      std::string want = unhex(c.wire);

      auto mem = test::encode_mem(test::proc(codec), &value);
      ASSERT_TRUE(mem);
      EXPECT_EQ(hex(*mem), hex(want));
      // `back` starts as the complement, so a decode that wrote nothing cannot pass.
      uint64_t back = ~c.value;
      size_t used = 0;
      ASSERT_TRUE(test::decode_mem(test::proc(codec), &back, want, &used));
      EXPECT_EQ(back, c.value);
      EXPECT_EQ(used, 8u);

      // Through a record-marking stream the same 8 bytes go out, framed by as_record.
      auto rec = test::encode_record(test::proc(codec), &value);
      ASSERT_TRUE(rec);
      EXPECT_EQ(hex(*rec), hex(test::as_record(want)));
      back = ~c.value;
      ASSERT_TRUE(test::decode_record(test::proc(codec), &back, test::as_record(want)));
      EXPECT_EQ(back, c.value);
    }
}

// Three or four bytes are too few for the 8 a quad needs. A quad owns no memory, so xdr_free is
// only expected to return.
TEST(UQuad, ShortInputFailsAndFreeIsHarmless) {
  uint64_t value = 0;
  EXPECT_FALSE(test::decode_mem(test::proc(xdr_ndmp3_u_quad), &value, unhex("00000001")));
  EXPECT_FALSE(test::decode_mem(test::proc(xdr_ndmp4_u_quad), &value, unhex("000000")));
  xdr_free(test::proc(xdr_ndmp9_u_quad), reinterpret_cast<char*>(&value));
}

struct Header_Case {
  ndmp0_header header;
  const char* wire;
};

// Six 32-bit words go out in this order: sequence, time_stamp, message_type, message,
// reply_sequence, error. The wire shows NDMP0_CONNECT_OPEN as 0x900, NDMP0_NOTIFY_CONNECTED as
// 0x502 and NDMP0_NO_MEM_ERR as 0x16.
const Header_Case header_cases[] = {
    {{1, 0x5F5E1000, NDMP0_MESSAGE_REQUEST, NDMP0_CONNECT_OPEN, 0, NDMP0_NO_ERR},
     "00000001 5f5e1000 00000000 00000900 00000000 00000000"},
    {{0x7FFFFFFF, 0x80000000, NDMP0_MESSAGE_REPLY, NDMP0_NOTIFY_CONNECTED, 0xFFFFFFFF,
      NDMP0_NOT_SUPPORTED_ERR},
     "7fffffff 80000000 00000001 00000502 ffffffff 00000001"},
    // Any version's number rides in `message`, here version 4's 0x10000 base.
    {{0xFFFFFFFF, 0, NDMP0_MESSAGE_REPLY, static_cast<ndmp0_message>(0x10000), 0x80000000,
      NDMP0_NO_MEM_ERR},
     "ffffffff 00000000 00000001 00010000 80000000 00000016"},
};

bool same_header(const ndmp0_header& a, const ndmp0_header& b) {
  return a.sequence == b.sequence && a.time_stamp == b.time_stamp &&
         a.message_type == b.message_type && a.message == b.message &&
         a.reply_sequence == b.reply_sequence && a.error == b.error;
}

TEST(Header, SixWordsInWireOrder) {
  for (const Header_Case& c : header_cases) {
    SCOPED_TRACE(c.wire);
    ndmp0_header h = c.header;
    std::string want = unhex(c.wire);
    // Six words are 24 bytes, with nothing else around them.
    ASSERT_EQ(want.size(), 24u);

    auto mem = test::encode_mem(test::proc(xdr_ndmp0_header), &h);
    ASSERT_TRUE(mem);
    EXPECT_EQ(hex(*mem), hex(want));
    ndmp0_header back{};
    ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp0_header), &back, want));
    EXPECT_TRUE(same_header(back, c.header));

    auto rec = test::encode_record(test::proc(xdr_ndmp0_header), &h);
    ASSERT_TRUE(rec);
    EXPECT_EQ(hex(*rec), hex(test::as_record(want)));
    back = {};
    // Decodes the stream's own encoding, which the line above showed equals the hand-framed bytes.
    ASSERT_TRUE(test::decode_record(test::proc(xdr_ndmp0_header), &back, *rec));
    EXPECT_TRUE(same_header(back, c.header));
  }
}

// Every prefix of 0 to 23 bytes must fail, since none holds all six words.
TEST(Header, EveryTruncationFails) {
  std::string wire = unhex(header_cases[0].wire);
  for (size_t len = 0; len < wire.size(); len++) {
    ndmp0_header back{};
    EXPECT_FALSE(test::decode_mem(test::proc(xdr_ndmp0_header), &back, wire.substr(0, len)))
        << len << " bytes";
  }
}

}  // namespace
