// Tape and mover bodies: the cases where versions differ, values are lost
// or cannot be expressed.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "support/xdr_streams.h"
#include "translated_body.h"

namespace {

using test::text;
using test::Translated;

// All 32 bits set: the tests expect this number wherever a value is absent, both in the wire
// fields of versions 2 and 3 and in the value, not only the validity, of a version 9 field marked
// invalid.
const u_long absent_long = 0xFFFFFFFFul;

// What version 9 sends must travel: the wire codec takes it.
template <typename T>
void expect_travels(bool_t (*codec)(XDR*, T*), T* body) {
  // Encoding alone would pass a body that the reader then rejects. The bytes are therefore decoded
  // again into a separate zeroed destination, whose destructor frees what the decoder built. The
  // body under test is only read.
  auto bytes = test::encode_mem(test::proc(codec), body);
  // An ASSERT inside this void helper returns from the helper alone, so the calling test goes on
  // and still reports its own checks.
  ASSERT_TRUE(bytes) << "cannot be sent";
  Translated<T> received(codec);
  EXPECT_TRUE(test::decode_mem(test::proc(codec), &received.v, *bytes));
}

TEST(TapeOpen, ModesOfEachVersion) {
  // Version 2 wraps the device in a struct with a name field and calls its read-write mode WRITE.
  // The test requires RDWR in version 9 and WRITE again on the way back, with the name arriving
  // both ways.
  ndmp2_tape_open_request v2{{text("/tmp/t.json")}, NDMP2_TAPE_WRITE_MODE};
  // Translated zeroes the destination and, when the scope ends, frees through the codec whatever
  // the translation left in it.
  Translated<ndmp9_tape_open_request> v9(xdr_ndmp9_tape_open_request);
  // Every value here has a row, and the result is 0.
  EXPECT_EQ(ndmp_2to9_tape_open_request(&v2, &v9.v), 0);
  EXPECT_EQ(v9->mode, NDMP9_TAPE_RDWR_MODE);
  EXPECT_STREQ(v9->device, "/tmp/t.json");
  Translated<ndmp2_tape_open_request> back(xdr_ndmp2_tape_open_request);
  EXPECT_EQ(ndmp_9to2_tape_open_request(&v9.v, &back.v), 0);
  EXPECT_EQ(back->mode, NDMP2_TAPE_WRITE_MODE);
  EXPECT_STREQ(back->device.name, "/tmp/t.json");

  // RAW has no row: it passes unchanged and says so.
  ndmp4_tape_open_request v4{text("/dev/nst0"), NDMP4_TAPE_RAW_MODE};
  Translated<ndmp9_tape_open_request> raw(xdr_ndmp9_tape_open_request);
  // The result is 1 rather than 0. Unlike the -1 that the address tests below expect, the body is
  // still complete: the mode and the device both arrive.
  EXPECT_EQ(ndmp_4to9_tape_open_request(&v4, &raw.v), 1);
  EXPECT_EQ(raw->mode, NDMP9_TAPE_RAW_MODE);
  EXPECT_STREQ(raw->device, "/dev/nst0");
  Translated<ndmp2_tape_open_request> raw2(xdr_ndmp2_tape_open_request);
  // Version 2 has no RAW mode either, so the number from version 4 goes on into the version 2 body
  // as it is, again with result 1.
  EXPECT_EQ(ndmp_9to2_tape_open_request(&raw.v, &raw2.v), 1);
  // Compared as an int because the expected value is the number itself, 2. The golden case "v4
  // tape open RAW" also writes 2 as the wire word of that mode.
  EXPECT_EQ(static_cast<int>(raw2->mode), 2);
}

// Builds a version 3 reply. After the mask and the error, its fields in wire order hold flags 0x1,
// file_num 3, soft_errors 4, block_size 5, blockno 6, total_space 7000, space_remain 8000, and 9
// in the last field. Any value that lands in the wrong place therefore shows. Only the mask varies
// between rows.
ndmp3_tape_get_state_reply v3_state(u_long invalid) {
  return {invalid, NDMP3_NO_ERR, 0x1, 3, 4, 5, 6, 7000, 8000, 9};
}

TEST(TapeState, AbsentBitsToVersion9) {
  // Each row gives a mask and the expected validity of six fields, and the rows pin the bit
  // layout. Mask 0x5 (bits 0 and 2) clears file_num and block_size. Mask 0x3a (bits 1, 3, 4 and 5)
  // clears soft_errors, blockno, total_space and space_remain. Mask 0x40 touches none of the six.
  const struct {
    u_long invalid;
    bool file_num, soft_errors, block_size, blockno, total_space, space_remain;
  } cases[] = {
      {0x0, true, true, true, true, true, true},
      {0x5, false, true, false, true, true, true},
      {0x3a, true, false, true, false, false, false},
      {0x40, true, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    // Failures inside the loop print the mask of the row being checked.
    SCOPED_TRACE(c.invalid);
    ndmp3_tape_get_state_reply v3 = v3_state(c.invalid);
    ndmp9_tape_get_state_reply v9{};
    EXPECT_EQ(ndmp_3to9_tape_get_state_reply(&v3, &v9), 0);
    EXPECT_EQ(v9.file_num.valid == NDMP9_VALIDITY_VALID, c.file_num);
    EXPECT_EQ(v9.soft_errors.valid == NDMP9_VALIDITY_VALID, c.soft_errors);
    EXPECT_EQ(v9.block_size.valid == NDMP9_VALIDITY_VALID, c.block_size);
    EXPECT_EQ(v9.blockno.valid == NDMP9_VALIDITY_VALID, c.blockno);
    EXPECT_EQ(v9.total_space.valid == NDMP9_VALIDITY_VALID, c.total_space);
    EXPECT_EQ(v9.space_remain.valid == NDMP9_VALIDITY_VALID, c.space_remain);
    // The value is overwritten as well as the validity. With mask 0x3a the wire's soft_errors of 4
    // must come out as 0xFFFFFFFF. With mask 0x5 soft_errors stays 4, and file_num becomes
    // 0xFFFFFFFF instead of 3.
    EXPECT_EQ(v9.soft_errors.value, c.soft_errors ? 4u : absent_long);
    EXPECT_EQ(v9.file_num.value, c.file_num ? 3u : absent_long);
    // Flags pass through as they are, whatever the mask.
    EXPECT_EQ(v9.flags, 0x1u);
    // Even the row with mask 0, where no bit marks the source's 9 as absent, must leave the
    // version 9 partition invalid.
    EXPECT_EQ(v9.partition.valid, NDMP9_VALIDITY_INVALID) << "the partition is not carried";
  }

  // Version 2 says "absent" with all ones.
  ndmp2_tape_get_state_reply v2{NDMP2_NO_ERR, 0, absent_long, 1, 2, 3, ~0ull, 5};
  ndmp9_tape_get_state_reply v9{};
  // Version 2 has no mask, so absence rests on the value alone. File_num at 0xFFFFFFFF and
  // total_space with all 64 bits set become invalid, while soft_errors at 1 and space_remain at 5
  // stay valid.
  EXPECT_EQ(ndmp_2to9_tape_get_state_reply(&v2, &v9), 0);
  EXPECT_EQ(v9.file_num.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9.soft_errors.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(v9.total_space.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9.space_remain.value, 5u);
}

TEST(TapeState, Version9AbsentValuesToTheWires) {
  ndmp3_tape_get_state_reply full = v3_state(0);
  ndmp9_tape_get_state_reply v9{};
  // Starts from a state where everything but the partition is valid (mask 0). Then only blockno is
  // marked absent; convert_invalid_u_long_9 sets both its validity and its value.
  ndmp_3to9_tape_get_state_reply(&full, &v9);
  convert_invalid_u_long_9(&v9.blockno);

  ndmp3_tape_get_state_reply v3{};
  EXPECT_EQ(ndmp_9to3_tape_get_state_reply(&v9, &v3), 0);
  // 0x48 is 0x8 for blockno plus 0x40. The previous test showed that 0x40 belongs to none of the
  // six checked fields; it is set here because the version 9 partition is invalid.
  EXPECT_EQ(v3.invalid, 0x48u);
  // The absent blockno also travels as all ones in its own field, not only as a bit in the mask.
  EXPECT_EQ(v3.blockno, absent_long);
  EXPECT_EQ(v3.block_size, 5u);
  ndmp4_tape_get_state_reply v4{};
  EXPECT_EQ(ndmp_9to4_tape_get_state_reply(&v9, &v4), 0);
  // The version 4 mask holds 0x8 alone, with no 0x40, and a valid value such as total_space keeps
  // its 7000.
  EXPECT_EQ(v4.unsupported, 0x8u);
  EXPECT_EQ(v4.total_space, 7000u);
  ndmp2_tape_get_state_reply v2{};
  EXPECT_EQ(ndmp_9to2_tape_get_state_reply(&v9, &v2), 0);
  // Version 2 has no mask, so the all-ones field is the only sign that blockno is absent.
  // Soft_errors keeps its 4.
  EXPECT_EQ(v2.blockno, absent_long);
  EXPECT_EQ(v2.soft_errors, 4u);
}

TEST(TapeRead, NoDataNoBlock) {
  // An end-of-file reply with no data: zero length and a null pointer.
  ndmp3_tape_read_reply v3{NDMP3_EOF_ERR, {0, nullptr}};
  Translated<ndmp9_tape_read_reply> v9(xdr_ndmp9_tape_read_reply);
  EXPECT_EQ(ndmp_3to9_tape_read_reply(&v3, &v9.v), 0);
  EXPECT_EQ(v9->error, NDMP9_EOF_ERR);
  EXPECT_EQ(v9->data_in.data_in_len, 0u);
  // No buffer may be allocated for zero bytes: the pointer stays null in version 9 and on into
  // version 4.
  EXPECT_EQ(v9->data_in.data_in_val, nullptr);
  Translated<ndmp4_tape_read_reply> v4(xdr_ndmp4_tape_read_reply);
  EXPECT_EQ(ndmp_9to4_tape_read_reply(&v9.v, &v4.v), 0);
  EXPECT_EQ(v4->data_in.data_in_val, nullptr);
  // An empty array with a null pointer must still encode, as a bare zero count.
  expect_travels(xdr_ndmp4_tape_read_reply, &v4.v);
}

// The seven counts in their places, whatever their names.
TEST(MoverState, CountsInTheirPlaces) {
  // One TCP entry with an empty environment. Version 9 keeps a single address, so only this
  // entry's port can be checked after translation.
  ndmp4_tcp_addr addr[] = {{0x0a000001, 4000, {0, nullptr}}};
  ndmp4_mover_get_state_reply v4{};
  v4.mode = NDMP4_MOVER_MODE_WRITE;
  v4.state = NDMP4_MOVER_STATE_ACTIVE;
  // Counts 1 to 7 in field order, so two fields swapped by the translator show up as two wrong
  // numbers in the loop below.
  v4.record_size = 1;
  v4.record_num = 2;
  v4.bytes_moved = 3;
  v4.seek_position = 4;
  v4.bytes_left_to_read = 5;
  v4.window_offset = 6;
  v4.window_length = 7;
  v4.data_connection_addr.addr_type = NDMP4_ADDR_TCP;
  v4.data_connection_addr.ndmp4_addr_u.tcp_addr = {1, addr};
  ndmp9_mover_get_state_reply v9{};
  EXPECT_EQ(ndmp_4to9_mover_get_state_reply(&v4, &v9), 0);
  EXPECT_EQ(v9.mode, NDMP9_MOVER_MODE_WRITE);
  EXPECT_EQ(v9.state, NDMP9_MOVER_STATE_ACTIVE);
  // Copied out in the order the values were set, so position i must hold i + 1.
  const ndmp9_u_quad counts[] = {v9.record_size,   v9.record_num,         v9.bytes_moved,
                                 v9.seek_position, v9.bytes_left_to_read, v9.window_offset,
                                 v9.window_length};
  for (int i = 0; i < 7; i++) EXPECT_EQ(counts[i], ndmp9_u_quad(i + 1));
  EXPECT_EQ(v9.data_connection_addr.addr_type, NDMP9_ADDR_TCP);
  // The port 4000 comes from the first entry of the version 4 list.
  EXPECT_EQ(v9.data_connection_addr.ndmp9_addr_u.tcp_addr.port, 4000);

  ndmp2_mover_get_state_reply v2{};
  // Version 2 calls the moved count data_written: the 3 set as bytes_moved must land there, and
  // window_length keeps its 7.
  EXPECT_EQ(ndmp_9to2_mover_get_state_reply(&v9, &v2), 0);
  EXPECT_EQ(v2.data_written, 3u);
  EXPECT_EQ(v2.window_length, 7u);
}

// STANDBY has no wire state and must go out as ACTIVE with result 0. INVALID has no row and must
// go out as the number -1 with result 1. HALTED maps to HALTED.
TEST(MoverState, StatesVersion9AloneHas) {
  // Each row holds a version 9 state, the number expected in the state field of all three wire
  // bodies, and the result each translator must return.
  const struct {
    ndmp9_mover_state v9;
    int wire;
    // 0 when the state was mapped, 1 when it had no row and was passed on as its own number.
    int rc;
  } cases[] = {
      {NDMP9_MOVER_STATE_STANDBY, NDMP2_MOVER_STATE_ACTIVE, 0},
      {NDMP9_MOVER_STATE_INVALID, -1, 1},
      {NDMP9_MOVER_STATE_HALTED, NDMP2_MOVER_STATE_HALTED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v9);
    ndmp9_mover_get_state_reply v9{};
    v9.state = c.v9;
    ndmp2_mover_get_state_reply v2{};
    EXPECT_EQ(ndmp_9to2_mover_get_state_reply(&v9, &v2), c.rc);
    // The same expected number is checked in versions 2, 3 and 4, so the three wires must agree on
    // the state numbers in these rows.
    EXPECT_EQ(v2.state, c.wire);
    Translated<ndmp3_mover_get_state_reply> v3(xdr_ndmp3_mover_get_state_reply);
    EXPECT_EQ(ndmp_9to3_mover_get_state_reply(&v9, &v3.v), c.rc);
    EXPECT_EQ(v3->state, c.wire);
    // Even the state -1, which only passed through, must encode and decode on the version 3 and 4
    // wires.
    expect_travels(xdr_ndmp3_mover_get_state_reply, &v3.v);
    Translated<ndmp4_mover_get_state_reply> v4(xdr_ndmp4_mover_get_state_reply);
    EXPECT_EQ(ndmp_9to4_mover_get_state_reply(&v9, &v4.v), c.rc);
    EXPECT_EQ(v4->state, c.wire);
    expect_travels(xdr_ndmp4_mover_get_state_reply, &v4.v);
  }
}

// A state received with an address version 9 cannot hold keeps the rest of
// the state, with the address zeroed and typed -1.
TEST(MoverState, ReceivedAddressVersion9CannotHold) {
  // Each row builds its source on its own stack inside the lambda and translates into the
  // destination that the loop passes in. Every row sets PAUSED and record_num 12, so the loop can
  // check that the rest of the state survived the lost address.
  const struct {
    const char* name;
    std::function<int(ndmp9_mover_get_state_reply*)> run;
  } cases[] = {
      {"version 3 fibre channel",
       [](ndmp9_mover_get_state_reply* v9) {
         ndmp3_mover_get_state_reply v3{};
         v3.state = NDMP3_MOVER_STATE_PAUSED;
         v3.record_num = 12;
         v3.data_connection_addr.addr_type = NDMP3_ADDR_FC;
         // Version 9 has no fibre channel arm, so the loop id 7 must not reach the destination.
         v3.data_connection_addr.ndmp3_addr_u.fc_addr.loop_id = 7;
         return ndmp_3to9_mover_get_state_reply(&v3, v9);
       }},
      {"version 3 IPC",
       [](ndmp9_mover_get_state_reply* v9) {
         ndmp3_mover_get_state_reply v3{};
         v3.state = NDMP3_MOVER_STATE_PAUSED;
         v3.record_num = 12;
         v3.data_connection_addr.addr_type = NDMP3_ADDR_IPC;
         return ndmp_3to9_mover_get_state_reply(&v3, v9);
       }},
      {"version 4 IPC",
       [](ndmp9_mover_get_state_reply* v9) {
         ndmp4_mover_get_state_reply v4{};
         v4.state = NDMP4_MOVER_STATE_PAUSED;
         v4.record_num = 12;
         v4.data_connection_addr.addr_type = NDMP4_ADDR_IPC;
         return ndmp_4to9_mover_get_state_reply(&v4, v9);
       }},
      {"version 4 TCP with an empty list",
       [](ndmp9_mover_get_state_reply* v9) {
         // A TCP type with a zero-entry list. Version 9 holds exactly one TCP address, so there is
         // nothing to take it from.
         ndmp4_mover_get_state_reply v4{};
         v4.state = NDMP4_MOVER_STATE_PAUSED;
         v4.record_num = 12;
         v4.data_connection_addr.addr_type = NDMP4_ADDR_TCP;
         return ndmp_4to9_mover_get_state_reply(&v4, v9);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ndmp9_mover_get_state_reply v9{};
    // The address is filled with 0x5a first, so the zeros checked below must be written by the
    // translator and cannot be left over from the value initialisation.
    memset(&v9.data_connection_addr, 0x5a, sizeof v9.data_connection_addr);
    // The result is 0 despite the lost address; the state and the counts are kept.
    EXPECT_EQ(c.run(&v9), 0);
    EXPECT_EQ(v9.state, NDMP9_MOVER_STATE_PAUSED);
    EXPECT_EQ(v9.record_num, 12u);
    // Compared as an int, because the test expects the number -1 itself in the type field.
    EXPECT_EQ(static_cast<int>(v9.data_connection_addr.addr_type), -1);
    // Only the TCP arm's address and port are read, and both must be 0 after the 0x5a fill.
    EXPECT_EQ(v9.data_connection_addr.ndmp9_addr_u.tcp_addr.ip_addr, 0u);
    EXPECT_EQ(v9.data_connection_addr.ndmp9_addr_u.tcp_addr.port, 0);
  }
}

// An address a wire cannot express fails the body rather than leave one
// that cannot be sent; version 2 carries no address in its mover state.
TEST(MoverAddresses, InexpressibleAddressesFail) {
  ndmp9_addr as_connected{};
  // AS_CONNECTED is a version 9 type that versions 3 and 4 are expected to reject, and so is the
  // version 2 listen reply.
  as_connected.addr_type = NDMP9_ADDR_AS_CONNECTED;

  ndmp9_mover_get_state_reply state{};
  state.data_connection_addr = as_connected;
  ndmp2_mover_get_state_reply s2{};
  // The same body that versions 3 and 4 reject translates to version 2 with result 0.
  EXPECT_EQ(ndmp_9to2_mover_get_state_reply(&state, &s2), 0);
  ndmp3_mover_get_state_reply s3{};
  EXPECT_EQ(ndmp_9to3_mover_get_state_reply(&state, &s3), -1);
  Translated<ndmp4_mover_get_state_reply> s4(xdr_ndmp4_mover_get_state_reply);
  // The destination is a Translated, so whatever the failed call left in it is freed through the
  // codec when the scope ends.
  EXPECT_EQ(ndmp_9to4_mover_get_state_reply(&state, &s4.v), -1);

  ndmp9_mover_listen_reply listen{NDMP9_NO_ERR, as_connected};
  ndmp2_mover_listen_reply l2{};
  // The version 2 listen reply, unlike its mover state, carries the address, so AS_CONNECTED fails
  // it.
  EXPECT_EQ(ndmp_9to2_mover_listen_reply(&listen, &l2), -1);
  Translated<ndmp4_mover_listen_reply> l4(xdr_ndmp4_mover_listen_reply);
  EXPECT_EQ(ndmp_9to4_mover_listen_reply(&listen, &l4.v), -1);

  ndmp9_mover_connect_request connect{NDMP9_MOVER_MODE_READ, as_connected};
  ndmp3_mover_connect_request c3{};
  EXPECT_EQ(ndmp_9to3_mover_connect_request(&connect, &c3), -1);

  ndmp3_addr fc{};
  fc.addr_type = NDMP3_ADDR_FC;
  ndmp3_mover_connect_request from3{NDMP3_MOVER_MODE_WRITE, fc};
  ndmp9_mover_connect_request v9{};
  // In the other direction, a version 3 fibre channel address cannot enter version 9. The connect
  // request fails with -1, unlike the received mover state above, which was kept with its address
  // typed -1.
  EXPECT_EQ(ndmp_3to9_mover_connect_request(&from3, &v9), -1);
  // The mode is copied before the address fails, so a -1 result can leave a partly filled
  // destination.
  EXPECT_EQ(v9.mode, NDMP9_MOVER_MODE_WRITE);
}

TEST(MoverListen, Version4AddressLists) {
  ndmp4_mover_listen_reply empty{};
  empty.connect_addr.addr_type = NDMP4_ADDR_TCP;
  ndmp9_mover_listen_reply v9{};
  // A listen reply with an empty TCP list fails with -1. The mover state with the same empty list
  // succeeded and only dropped the address.
  EXPECT_EQ(ndmp_4to9_mover_listen_reply(&empty, &v9), -1);

  ndmp9_mover_listen_reply tcp{};
  tcp.data_connection_addr.addr_type = NDMP9_ADDR_TCP;
  // Version 9 holds one address; 0x7f000001 and port 10001 must become the sole entry of the
  // version 4 list.
  tcp.data_connection_addr.ndmp9_addr_u.tcp_addr = {0x7f000001, 10001};
  Translated<ndmp4_mover_listen_reply> v4(xdr_ndmp4_mover_listen_reply);
  EXPECT_EQ(ndmp_9to4_mover_listen_reply(&tcp, &v4.v), 0);
  EXPECT_EQ(v4->connect_addr.addr_type, NDMP4_ADDR_TCP);
  const auto& list = v4->connect_addr.ndmp4_addr_u.tcp_addr;
  // ASSERT here, so a missing entry stops the test before the array is indexed.
  ASSERT_EQ(list.tcp_addr_len, 1u);
  EXPECT_EQ(list.tcp_addr_val[0].ip_addr, 0x7f000001u);
  EXPECT_EQ(list.tcp_addr_val[0].port, 10001);
  // The entry is built with an empty environment.
  EXPECT_EQ(list.tcp_addr_val[0].addr_env.addr_env_len, 0u);
  // The list built by the translator must encode and read back.
  expect_travels(xdr_ndmp4_mover_listen_reply, &v4.v);
}

// Values without a row pass unchanged; the listen request never counts them.
TEST(MoverListen, RequestValuesPassUnchanged) {
  ndmp2_mover_listen_request v2{NDMP2_MOVER_MODE_DATA, NDMP2_ADDR_TCP};
  ndmp9_mover_listen_request v9{};
  EXPECT_EQ(ndmp_2to9_mover_listen_request(&v2, &v9), 0);
  // DATA has no version 9 row. Its version 2 number is carried as it is, with result 0, so the
  // test compares ints.
  EXPECT_EQ(static_cast<int>(v9.mode), NDMP2_MOVER_MODE_DATA);
  EXPECT_EQ(v9.addr_type, NDMP9_ADDR_TCP);
  // AS_CONNECTED, which the reply and connect bodies above refuse, goes into the request as a bare
  // type.
  v9.addr_type = NDMP9_ADDR_AS_CONNECTED;
  ndmp4_mover_listen_request v4{};
  EXPECT_EQ(ndmp_9to4_mover_listen_request(&v9, &v4), 0);
  // Here it passes with result 0, and its version 9 number arrives unchanged in the version 4
  // field.
  EXPECT_EQ(static_cast<int>(v4.addr_type), NDMP9_ADDR_AS_CONNECTED);
}

}  // namespace
