// The version 9 model: its codecs' bytes where they differ from plain XDR
// habits, and the free walk over populated bodies, which is what the codecs
// are for.
#include <gtest/gtest.h>

#include <cstring>

#include "ndmp/core/ndmp9_no_arguments.h"
#include "ndmp/core/ndmp9_xdr.h"
#include "ndmp/core/ndmp_msg_buf.h"
#include "support/xdr_streams.h"

namespace {

using test::hex;
using test::unhex;

// When encoding fails, this records a test failure and returns an empty string, so the caller's
// comparison also fails instead of reading a missing value.
template <typename Codec, typename Body>
std::string encoded(Codec codec, Body* body) {
  auto bytes = test::encode_mem(test::proc(codec), body);
  EXPECT_TRUE(bytes);
  return bytes ? hex(*bytes) : "";
}

TEST(Ndmp9Codec, AddressesCodeOnlyWhatTheirTypeCarries) {
  ndmp9_addr as_connected{};
  as_connected.addr_type = NDMP9_ADDR_AS_CONNECTED;
  // Only the type word 0x1000 is written; this address type has no arm.
  EXPECT_EQ(encoded(xdr_ndmp9_addr, &as_connected), "00001000");

  ndmp9_addr tcp{};
  tcp.addr_type = NDMP9_ADDR_TCP;
  tcp.ndmp9_addr_u.tcp_addr.ip_addr = 0x7f000001;
  tcp.ndmp9_addr_u.tcp_addr.port = 10000;
  // Type 1, then the address, then port 10000 written as 0x2710.
  EXPECT_EQ(encoded(xdr_ndmp9_addr, &tcp), "00000001" "7f000001" "00002710");

  ndmp9_addr unknown{};
  unknown.addr_type = static_cast<ndmp9_addr_type>(2);
  // Type 2 has no arm, so both encoding and decoding refuse it, even when the bytes on the wire
  // hold only the type word.
  EXPECT_FALSE(test::encode_mem(test::proc(xdr_ndmp9_addr), &unknown));
  EXPECT_FALSE(test::decode_mem(test::proc(xdr_ndmp9_addr), &unknown, unhex("00000002")));
}

TEST(Ndmp9Codec, InvalidValueStillTravels) {
  ndmp9_valid_u_quad v{NDMP9_VALIDITY_INVALID, 0x0000000180000000ull};
  // The flag word 0 comes first, then the 64-bit value in two words, high then low: 0x00000001 and
  // 0x80000000. The value is written even though it is flagged invalid.
  EXPECT_EQ(encoded(xdr_ndmp9_valid_u_quad, &v), "00000000" "00000001" "80000000");
  ndmp9_valid_u_long l{NDMP9_VALIDITY_VALID, 0xFFFFFFFFul};
  EXPECT_EQ(encoded(xdr_ndmp9_valid_u_long, &l), "00000001" "ffffffff");
}

TEST(Ndmp9Codec, NegativeEnumerationsRoundTrip) {
  // NDMP9_INVALID is negative and encodes as all ones, a 32-bit two's complement -1.
  ndmp9_just_error_reply reply{NDMP9_INVALID};
  EXPECT_EQ(encoded(xdr_ndmp9_just_error_reply, &reply), "ffffffff");
  // back starts at NO_ERR, so the decode has to overwrite it to pass.
  ndmp9_just_error_reply back{NDMP9_NO_ERR};
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp9_just_error_reply), &back, unhex("ffffffff")));
  EXPECT_EQ(back.error, NDMP9_INVALID);

  ndmp9_mover_get_state_reply state{};
  // The all-ones word has to decode to the negative NDMP9_MOVER_STATE_INVALID; the runs of zeros
  // fill the reply's other fields.
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp9_mover_get_state_reply), &state,
                               unhex("00000000 ffffffff 00000001 00000005 00000004"
                                     "00000000 00000000" + std::string(5 * 16, '0') + "00000000")));
  EXPECT_EQ(state.state, NDMP9_MOVER_STATE_INVALID);
  EXPECT_EQ(state.pause_reason, NDMP9_MOVER_PAUSE_EOW);
  EXPECT_EQ(state.halt_reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
}

TEST(Ndmp9Codec, NoArgumentsCodesNothingForAnyOperation) {
  // The codecs get a null object and must not touch it or the buffer for encode, decode or free;
  // the eight bytes would take only two words anyway.
  char buf[8] = {};
  for (xdr_op op : {XDR_ENCODE, XDR_DECODE, XDR_FREE}) {
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof buf, op);
    EXPECT_TRUE(xdr_ndmp9_no_arguments(&xdrs, nullptr));
    EXPECT_TRUE(xdr_ndmp9_connect_close_reply(&xdrs, nullptr));
    EXPECT_TRUE(xdr_ndmp9_mover_close_request(&xdrs, nullptr));
    // Position 0 shows that none of the three codecs consumed or wrote a byte.
    EXPECT_EQ(xdr_getpos(&xdrs), 0u);
    xdr_destroy(&xdrs);
  }
}

// A connection-type reply is a whole configuration reply: every string and
// array of the aggregate travels, empty.
TEST(Ndmp9Codec, ConfigurationRepliesCarryTheWholeAggregate) {
  // One empty array serves all seven strings, and each one encodes as a single zero length word.
  char empty[] = "";
  ndmp9_config_get_connection_type_reply reply{};
  ndmp9_config_info& ci = reply.config_info;
  ci.hostname = ci.os_type = ci.os_vers = ci.hostid = empty;
  ci.vendor_name = ci.product_name = ci.revision_number = empty;
  ci.conntypes = 0x3;
  EXPECT_EQ(encoded(xdr_ndmp9_config_get_connection_type_reply, &reply),
            "00000000"                                              // error
            "00000000" "00000000000000000000000000000000000000000000000000000000"  // error, 7 strings
            "00000000" "00000003"                                   // authtypes, conntypes
            "00000000000000000000000000000000");                    // 4 arrays
}

// A configuration reply with every nested list populated, as the filer's
// answers are after translation.
struct Populated_Config {
  // The character arrays are members, and reply points into them, so copying a Populated_Config
  // would leave the copy's reply pointing into the source.
  char host[16] = "filer1", os[8] = "Linux", vers[8] = "6.1", id[8] = "a1b2";
  char vendor[8] = "acme", product[8] = "nas", rev[8] = "7.3";
  char dump[8] = "dump", tar[8] = "tar";
  char k1[8] = "HIST", v1[8] = "y", k2[8] = "LEVEL", v2[8] = "0";
  char fs_type[8] = "ext4", logical[16] = "/vol/vol0", physical[16] = "/dev/sda1";
  char status[8] = "online";
  char model[16] = "tape0", device[16] = "/dev/nst0";
  // env is shared: both butypes, fs[0] and caps[0] point into it. Encoding only reads it, and
  // decoding gives each list its own copy.
  ndmp9_pval env[2];
  ndmp9_butype_info butypes[2];
  ndmp9_fs_info fs[1];
  ndmp9_device_capability caps[2];
  ndmp9_device_info tapes[1];
  // Value-initialised so every field the constructor leaves unset, such as the validity pairs,
  // encodes as zeros.
  ndmp9_config_get_info_reply reply{};

  Populated_Config() {
    env[0] = {k1, v1};
    env[1] = {k2, v2};
    butypes[0] = {dump, {NDMP9_VALIDITY_VALID, 0x3}, {}, {}, {2, env}};
    butypes[1] = {tar, {}, {NDMP9_VALIDITY_VALID, 0x1f}, {}, {1, env + 1}};
    // 1 << 40 is 1099511627776, which needs both words of the 64-bit value.
    fs[0] = {fs_type, logical, physical, {NDMP9_VALIDITY_VALID, 1ull << 40}, {}, {}, {}, {},
             {2, env}, status};
    caps[0] = {device, {}, {NDMP9_VALIDITY_VALID, 1}, {2, env}};
    // An empty capability list checks that a zero-length array round-trips and frees.
    caps[1] = {physical, {}, {}, {0, nullptr}};
    tapes[0] = {model, {2, caps}};
    ndmp9_config_info& ci = reply.config_info;
    ci.hostname = host; ci.os_type = os; ci.os_vers = vers; ci.hostid = id;
    ci.vendor_name = vendor; ci.product_name = product; ci.revision_number = rev;
    ci.authtypes = 0x6;
    ci.conntypes = 0x3;
    ci.butype_info = {2, butypes};
    ci.fs_info = {1, fs};
    ci.tape_info = {1, tapes};
    // tape_info and scsi_info share one array when encoded, but the decoder allocates each one
    // separately, so free has two trees to release.
    ci.scsi_info = {1, tapes};
  }
};

// A version 9 CONFIG_GET_FS_INFO reply. ndmnmb_find_xdrproc resolves it to the configuration-reply
// codec used to encode the source, and the zeroed body lets decoding allocate.
ndmp_msg_buf config_reply_buffer() {
  ndmp_msg_buf nmb{};
  nmb.protocol_version = 9;
  nmb.header.message_type = NDMP0_MESSAGE_REPLY;
  nmb.header.message = static_cast<ndmp0_message>(NDMP9_CONFIG_GET_FS_INFO);
  return nmb;
}

TEST(Ndmp9Free, DecodedConfigurationIsReleasedThroughTheMessageBuffer) {
  Populated_Config src;
  auto wire = test::encode_mem(test::proc(xdr_ndmp9_config_get_info_reply), &src.reply);
  ASSERT_TRUE(wire);

  ndmp_msg_buf nmb = config_reply_buffer();
  // The codec is picked from the buffer's version, message type and message number, the same route
  // that ndmnmb_free takes.
  xdrproc_t codec = ndmnmb_find_xdrproc(&nmb);
  ASSERT_NE(codec, nullptr);
  ndmp9_config_get_info_reply& got = nmb.body.ndmp9_config_get_fs_info_reply_body;
  ASSERT_TRUE(test::decode_mem(codec, &got, *wire));

  const ndmp9_config_info& ci = got.config_info;
  EXPECT_STREQ(ci.hostname, "filer1");
  EXPECT_STREQ(ci.revision_number, "7.3");
  ASSERT_EQ(ci.butype_info.butype_info_len, 2u);
  EXPECT_STREQ(ci.butype_info.butype_info_val[1].butype_name, "tar");
  EXPECT_EQ(ci.butype_info.butype_info_val[1].v3attr.value, 0x1fu);
  ASSERT_EQ(ci.fs_info.fs_info_len, 1u);
  EXPECT_EQ(ci.fs_info.fs_info_val[0].total_size.value, 1ull << 40);
  EXPECT_STREQ(ci.fs_info.fs_info_val[0].fs_env.fs_env_val[1].name, "LEVEL");
  ASSERT_EQ(ci.scsi_info.scsi_info_len, 1u);
  ASSERT_EQ(ci.scsi_info.scsi_info_val[0].caplist.caplist_len, 2u);
  // This reaches env[0]'s value "y" through scsi_info, caplist and capability, three levels down.
  EXPECT_STREQ(ci.scsi_info.scsi_info_val[0].caplist.caplist_val[0].capability.capability_val[0].value,
               "y");

  ndmnmb_free(&nmb);  // the sanitizer build reports anything left behind
  // After the walk, the top-level pointers of the decoded aggregate are null.
  EXPECT_EQ(got.config_info.hostname, nullptr);
  EXPECT_EQ(got.config_info.butype_info.butype_info_val, nullptr);
  EXPECT_EQ(got.config_info.tape_info.tape_info_val, nullptr);
}

TEST(Ndmp9Free, EveryTruncatedConfigurationFailsAndFreesCleanly) {
  Populated_Config src;
  auto wire = test::encode_mem(test::proc(xdr_ndmp9_config_get_info_reply), &src.reply);
  ASSERT_TRUE(wire);
  // Every prefix cut on a 4-byte XDR unit, from empty to one word short, fails partway through.
  // Whatever it allocated before failing must still be released by the free that follows.
  for (size_t len = 0; len < wire->size(); len += 4) {
    ndmp_msg_buf nmb = config_reply_buffer();
    // The body's address is the address of the union member the codec decodes into.
    EXPECT_FALSE(test::decode_mem(ndmnmb_find_xdrproc(&nmb), &nmb.body, wire->substr(0, len)))
        << len;
    ndmnmb_free(&nmb);
  }
}

TEST(Ndmp9Free, BufferThatDoesNotOwnItsBodyLeavesItAlone) {
  char name[] = "/dev/nst0";
  ndmp_msg_buf nmb{};
  nmb.protocol_version = 9;
  nmb.header.message = static_cast<ndmp0_message>(NDMP9_TAPE_OPEN);
  nmb.flags = NDMNMB_FLAG_NO_FREE;
  // A stack array, so the NDMNMB_FLAG_NO_FREE set just above is what keeps ndmnmb_free from
  // releasing it.
  nmb.body.ndmp9_tape_open_request_body.device = name;  // not from the heap
  ndmnmb_free(&nmb);
  EXPECT_EQ(nmb.body.ndmp9_tape_open_request_body.device, name);
}

TEST(Ndmp9Free, FindsNoCodecWhereThereIsNone) {
  // Each case lacks a codec for a different reason: the message is never answered, a body has no
  // table row, the type is neither request nor reply, or the version does not exist.
  struct Case {
    int version, msg, type;
  } cases[] = {
      {9, NDMP9_NOTIFY_DATA_HALTED, NDMP0_MESSAGE_REPLY},  // never answered
      {9, NDMP9_SCSI_SET_TARGET, NDMP0_MESSAGE_REQUEST},   // body without a row
      {9, NDMP9_TAPE_OPEN, 2},                             // neither request nor reply
      {7, NDMP9_TAPE_OPEN, NDMP0_MESSAGE_REQUEST},         // no such version
  };
  for (const Case& c : cases) {
    ndmp_msg_buf nmb{};
    nmb.protocol_version = static_cast<unsigned char>(c.version);
    nmb.header.message = static_cast<ndmp0_message>(c.msg);
    nmb.header.message_type = static_cast<ndmp0_header_message_type>(c.type);
    EXPECT_EQ(ndmnmb_find_xdrproc(&nmb), nullptr) << std::hex << c.msg;
    nmb.flags = NDMNMB_FLAG_NO_SEND;
    // The same buffers are freed with no codec to walk, so the free must return without touching
    // the body.
    ndmnmb_free(&nmb);  // finds nothing to free and does not crash
  }
}

}  // namespace
