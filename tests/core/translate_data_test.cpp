// Data service, notification and log bodies: the addresses each version
// carries or cannot express, the texts the wire wants, the statuses and
// log types through their tables, and restore paths of any length.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "translated_body.h"

namespace {

using test::text;
using test::Translated;

// The sequence value the version 9 log message carries when the source version has no associated
// message. It is expected alongside an invalid validity.
const u_long absent_long = 0xFFFFFFFFul;

// Builds a version 9 address of the given type. Only a TCP address gets a fixed IP and port; every
// other type keeps the zeroed union from value initialisation.
ndmp9_addr v9_addr(ndmp9_addr_type type) {
  ndmp9_addr a{};
  a.addr_type = type;
  if (type == NDMP9_ADDR_TCP) a.ndmp9_addr_u.tcp_addr = {0x0a000001, 10001};
  return a;
}

// One-pair environments for the start requests. They are shared by several cases and read through
// their first element.
ndmp9_pval v9_env[] = {{text("HIST"), text("y")}};
ndmp3_pval v3_env[] = {{text("HIST"), text("y")}};

// One translation case: the name tags failures through SCOPED_TRACE, and want_rc is what run must
// return. run's own EXPECTs check the destination fields.
struct Address_Case {
  const char* name;
  int want_rc;
  // Translates and checks the destination's address.
  std::function<int()> run;
};

// Versions 3 and 4 set up the data connection before a start request, and
// version 2 cannot express a connection made beforehand.
const Address_Case start_request_cases[] = {
    {"version 3 backup gets the connection made beforehand", 0,
     [] {
       // A version 3 start request has no address field, so 3to9 must fill one in. The check below
       // shows it chooses the connection made beforehand.
       ndmp3_data_start_backup_request src{text("dump"), {1, v3_env}};
       Translated<ndmp9_data_start_backup_request> dst(xdr_ndmp9_data_start_backup_request);
       int rc = ndmp_3to9_data_start_backup_request(&src, &dst.v);
       EXPECT_EQ(dst->addr.addr_type, NDMP9_ADDR_AS_CONNECTED);
       EXPECT_STREQ(dst->bu_type, "dump");
       EXPECT_EQ(dst->env.env_len, 1u);
       return rc;
     }},
    {"version 4 recover gets the connection made beforehand", 0,
     [] {
       // The zeroed source still names a backup type. The check shows that recover fills in the
       // address just as backup does.
       ndmp4_data_start_recover_request src{};
       src.butype_name = text("tar");
       Translated<ndmp9_data_start_recover_request> dst(xdr_ndmp9_data_start_recover_request);
       int rc = ndmp_4to9_data_start_recover_request(&src, &dst.v);
       EXPECT_EQ(dst->addr.addr_type, NDMP9_ADDR_AS_CONNECTED);
       EXPECT_STREQ(dst->bu_type, "tar");
       return rc;
     }},
    {"a TCP address is dropped going to version 3", 0,
     [] {
       // Version 3 has nowhere to put the TCP address, yet rc stays 0. The type and environment
       // still arrive: the pair's name comes through the first element.
       ndmp9_data_start_backup_request src{text("dump"), {1, v9_env}, v9_addr(NDMP9_ADDR_TCP)};
       Translated<ndmp3_data_start_backup_request> dst(xdr_ndmp3_data_start_backup_request);
       int rc = ndmp_9to3_data_start_backup_request(&src, &dst.v);
       EXPECT_STREQ(dst->bu_type, "dump");
       EXPECT_STREQ(dst->env.env_val[0].name, "HIST");
       return rc;
     }},
    {"version 2 backup cannot start on a connection made beforehand", -1,
     [] {
       ndmp9_data_start_backup_request src{text("dump"), {1, v9_env},
                                           v9_addr(NDMP9_ADDR_AS_CONNECTED)};
       Translated<ndmp2_data_start_backup_request> dst(xdr_ndmp2_data_start_backup_request);
       int rc = ndmp_9to2_data_start_backup_request(&src, &dst.v);
       // A type of -1 marks the address that version 2 cannot express. Nothing is translated after
       // it.
       EXPECT_EQ(static_cast<int>(dst->mover.addr_type), -1);
       // The free walk stops at that address: nothing may stand behind it.
       EXPECT_EQ(dst->bu_type, nullptr);
       EXPECT_EQ(dst->env.env_val, nullptr);
       return rc;
     }},
    {"version 2 recover cannot start on a connection made beforehand", -1,
     [] {
       ndmp9_data_start_recover_request src{};
       src.addr = v9_addr(NDMP9_ADDR_AS_CONNECTED);
       Translated<ndmp2_data_start_recover_request> dst(xdr_ndmp2_data_start_recover_request);
       // The recover request fails the same way as backup, from a zeroed source that has only its
       // address set.
       return ndmp_9to2_data_start_recover_request(&src, &dst.v);
     }},
    {"version 2 backup carries the mover's address", 0,
     [] {
       ndmp2_data_start_backup_request src{};
       src.mover.addr_type = NDMP2_ADDR_TCP;
       // A version 2 mover address holds an IP and a port directly. 2to9 copies both into the
       // version 9 TCP address.
       src.mover.ndmp2_mover_addr_u.addr = {0x0a000002, 4000};
       src.bu_type = text("dump");
       Translated<ndmp9_data_start_backup_request> dst(xdr_ndmp9_data_start_backup_request);
       int rc = ndmp_2to9_data_start_backup_request(&src, &dst.v);
       EXPECT_EQ(dst->addr.addr_type, NDMP9_ADDR_TCP);
       EXPECT_EQ(dst->addr.ndmp9_addr_u.tcp_addr.ip_addr, 0x0a000002u);
       EXPECT_EQ(dst->addr.ndmp9_addr_u.tcp_addr.port, 4000);
       return rc;
     }},
    {"version 2 mover address of an unknown type", -1,
     [] {
       ndmp2_data_start_recover_request src{};
       // Type 7 is outside the version 2 address enumeration. The translation returns -1 and
       // stamps -1 on the version 9 type rather than guessing.
       src.mover.addr_type = static_cast<ndmp2_mover_addr_type>(7);
       Translated<ndmp9_data_start_recover_request> dst(xdr_ndmp9_data_start_recover_request);
       int rc = ndmp_2to9_data_start_recover_request(&src, &dst.v);
       EXPECT_EQ(static_cast<int>(dst->addr.addr_type), -1);
       return rc;
     }},
};

// Listen and connect bodies fail on an address the other side cannot
// express; the state reply goes out all the same, its address typed -1.
const Address_Case connection_address_cases[] = {
    {"version 3 connect to a connection made beforehand", -1,
     [] {
       ndmp9_data_connect_request src{v9_addr(NDMP9_ADDR_AS_CONNECTED)};
       ndmp3_data_connect_request dst{};
       // Connecting to a connection made beforehand cannot be put in version 3 terms, so the call
       // reports -1.
       return ndmp_9to3_data_connect_request(&src, &dst);
     }},
    {"version 4 connect to an empty address list", -1,
     [] {
       ndmp4_data_connect_request src{};
       // The zeroed source leaves the TCP address list with length 0. There is no entry to take an
       // IP and port from, so the translation returns -1.
       src.addr.addr_type = NDMP4_ADDR_TCP;
       Translated<ndmp9_data_connect_request> dst(xdr_ndmp9_data_connect_request);
       return ndmp_4to9_data_connect_request(&src, &dst.v);
     }},
    {"version 3 listen reply with a fibre channel address", -1,
     [] {
       ndmp3_data_listen_reply src{};
       // Version 3's fibre channel address has no version 9 form. The reply gets type -1 and rc
       // -1.
       src.data_connection_addr.addr_type = NDMP3_ADDR_FC;
       Translated<ndmp9_data_listen_reply> dst(xdr_ndmp9_data_listen_reply);
       int rc = ndmp_3to9_data_listen_reply(&src, &dst.v);
       EXPECT_EQ(static_cast<int>(dst->data_connection_addr.addr_type), -1);
       return rc;
     }},
    {"version 4 listen reply to a connection made beforehand", -1,
     [] {
       ndmp9_data_listen_reply src{NDMP9_NO_ERR, v9_addr(NDMP9_ADDR_AS_CONNECTED)};
       Translated<ndmp4_data_listen_reply> dst(xdr_ndmp4_data_listen_reply);
       return ndmp_9to4_data_listen_reply(&src, &dst.v);
     }},
    {"version 4 listen reply with a TCP address", 0,
     [] {
       // The error goes through the status table, so IO_ERR stays IO_ERR. The single version 9 TCP
       // address becomes a version 4 list of length 1.
       ndmp9_data_listen_reply src{NDMP9_IO_ERR, v9_addr(NDMP9_ADDR_TCP)};
       Translated<ndmp4_data_listen_reply> dst(xdr_ndmp4_data_listen_reply);
       int rc = ndmp_9to4_data_listen_reply(&src, &dst.v);
       EXPECT_EQ(dst->error, NDMP4_IO_ERR);
       EXPECT_EQ(dst->connect_addr.ndmp4_addr_u.tcp_addr.tcp_addr_len, 1u);
       return rc;
     }},
    {"version 2 state with a connection made beforehand", 0,
     [] {
       ndmp9_data_get_state_reply src{};
       // CONNECTED has no version 2 state of its own; it maps to ACTIVE.
       src.state = NDMP9_DATA_STATE_CONNECTED;
       src.data_connection_addr = v9_addr(NDMP9_ADDR_AS_CONNECTED);
       ndmp2_data_get_state_reply dst{};
       // The port is preset to 9 so the check below shows that the translation zeroes the whole
       // address union. It does not leave stale bytes behind the -1 type.
       dst.mover.ndmp2_mover_addr_u.addr.port = 9;
       int rc = ndmp_9to2_data_get_state_reply(&src, &dst);
       EXPECT_EQ(dst.state, NDMP2_DATA_STATE_ACTIVE);
       EXPECT_EQ(static_cast<int>(dst.mover.addr_type), -1);
       EXPECT_EQ(dst.mover.ndmp2_mover_addr_u.addr.port, 0);
       return rc;
     }},
    {"version 3 state with a fibre channel address", 0,
     [] {
       ndmp3_data_get_state_reply src{};
       src.data_connection_addr.addr_type = NDMP3_ADDR_FC;
       // With the invalid bits at zero, the values alone decide validity. All ones in the 64-bit
       // bytes estimate reads as absent. 0xFFFFFFFE in the time estimate is one short of the
       // 32-bit all-ones value, so it stays valid and is copied as is.
       src.est_bytes_remain = ~ndmp3_u_quad(0);
       src.est_time_remain = 0xFFFFFFFEul;
       ndmp9_data_get_state_reply dst{};
       int rc = ndmp_3to9_data_get_state_reply(&src, &dst);
       EXPECT_EQ(static_cast<int>(dst.data_connection_addr.addr_type), -1);
       EXPECT_EQ(dst.est_bytes_remain.valid, NDMP9_VALIDITY_INVALID);
       EXPECT_EQ(dst.est_time_remain.valid, NDMP9_VALIDITY_VALID);
       EXPECT_EQ(dst.est_time_remain.value, 0xFFFFFFFEul);
       return rc;
     }},
    {"version 4 state with an empty address list", 0,
     [] {
       ndmp4_data_get_state_reply src{};
       // An empty version 4 address list yields type -1 here. Unlike the connect request, the
       // state reply still returns 0.
       src.data_connection_addr.addr_type = NDMP4_ADDR_TCP;
       ndmp9_data_get_state_reply dst{};
       int rc = ndmp_4to9_data_get_state_reply(&src, &dst);
       EXPECT_EQ(static_cast<int>(dst.data_connection_addr.addr_type), -1);
       return rc;
     }},
    {"a state value without a row passes unchanged", 1,
     [] {
       ndmp9_data_get_state_reply src{};
       // State 9 has no row in the table, so it is copied numerically and rc is 1. Both estimates
       // are valid, so invalid comes out 0.
       src.state = static_cast<ndmp9_data_state>(9);
       src.data_connection_addr = v9_addr(NDMP9_ADDR_LOCAL);
       ndmp3_data_get_state_reply dst{};
       src.est_bytes_remain = {NDMP9_VALIDITY_VALID, 1};
       src.est_time_remain = {NDMP9_VALIDITY_VALID, 1};
       int rc = ndmp_9to3_data_get_state_reply(&src, &dst);
       EXPECT_EQ(static_cast<int>(dst.state), 9);
       EXPECT_EQ(dst.invalid, 0u);
       return rc;
     }},
};

// The bits of versions 3 and 4 mark the estimates absent, whatever values
// stand beside them; going out, they are built from the validities.
TEST(TranslateData, StateEstimateBits) {
  // Bit 0 covers the bytes estimate and bit 1 the time estimate. For example, 0x2 gives a valid
  // bytes estimate and an invalid time estimate, and translating back out rebuilds 0x2. The zeroed
  // estimate values are not all ones, so only the bits decide.
  const struct {
    u_long bits;
    ndmp9_validity bytes, time;
  } cases[] = {
      {0x0, NDMP9_VALIDITY_VALID, NDMP9_VALIDITY_VALID},
      {0x1, NDMP9_VALIDITY_INVALID, NDMP9_VALIDITY_VALID},
      {0x2, NDMP9_VALIDITY_VALID, NDMP9_VALIDITY_INVALID},
      {0x3, NDMP9_VALIDITY_INVALID, NDMP9_VALIDITY_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    ndmp3_data_get_state_reply v3{};
    v3.invalid = c.bits;
    ndmp4_data_get_state_reply v4{};
    v4.unsupported = c.bits;
    ndmp9_data_get_state_reply from3{}, from4{};
    EXPECT_EQ(ndmp_3to9_data_get_state_reply(&v3, &from3), 0);
    EXPECT_EQ(ndmp_4to9_data_get_state_reply(&v4, &from4), 0);
    // Versions 3 and 4 must agree, since their invalid and unsupported bits share one layout.
    for (const auto* got : {&from3, &from4}) {
      EXPECT_EQ(got->est_bytes_remain.valid, c.bytes);
      EXPECT_EQ(got->est_time_remain.valid, c.time);
    }
    // Going out, from3 feeds version 3 and from4 feeds version 4. Each round trip must reproduce
    // the starting bits exactly.
    ndmp3_data_get_state_reply to3{};
    Translated<ndmp4_data_get_state_reply> to4(xdr_ndmp4_data_get_state_reply);
    EXPECT_EQ(ndmp_9to3_data_get_state_reply(&from3, &to3), 0);
    EXPECT_EQ(ndmp_9to4_data_get_state_reply(&from4, &to4.v), 0);
    EXPECT_EQ(to3.invalid, c.bits);
    EXPECT_EQ(to4->unsupported, c.bits);
  }
}

// Runs each case under its name's trace, so failures raised inside the lambda also carry the case
// name.
void run_cases(const Address_Case* begin, const Address_Case* end) {
  for (const Address_Case* c = begin; c != end; c++) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->run(), c->want_rc);
  }
}

TEST(TranslateData, StartRequestAddresses) {
  run_cases(std::begin(start_request_cases), std::end(start_request_cases));
}

TEST(TranslateData, ConnectionAddresses) {
  run_cases(std::begin(connection_address_cases), std::end(connection_address_cases));
}

// Paths built from pieces are as long as their pieces make them.
TEST(TranslateData, LongRestorePathsKeptWhole) {
  // dir is 9 + 1500 = 1509 characters and original is 5 + 700 = 705.
  std::string dir = "/restore/" + std::string(1500, 'd');
  std::string original = "/vol/" + std::string(700, 'o');
  ndmp3_name v3_names[] = {{text(original.c_str()), text(dir.c_str()), text(""), text(""), 0, 0}};
  ndmp3_data_start_recover_request v3{{0, nullptr}, {1, v3_names}, text("dump")};
  Translated<ndmp9_data_start_recover_request> from3(xdr_ndmp9_data_start_recover_request);
  ASSERT_EQ(ndmp_3to9_data_start_recover_request(&v3, &from3.v), 0);
  // 3to9 joins the directory and the original path with a slash. That gives 1509 + 1 + 705 = 2215
  // characters, with none cut off.
  EXPECT_EQ(from3->nlist.nlist_val[0].destination_path, dir + "/" + original);

  // original already starts with a slash, so dest is just the concatenation, 2214 characters. 9to3
  // must split dest back into the directory before original.
  std::string dest = dir + original;
  ndmp9_name v9_names[] = {
      {text(original.c_str()), text(dest.c_str()), {NDMP9_VALIDITY_INVALID, 0}}};
  ndmp9_data_start_recover_request v9{{0, nullptr}, {1, v9_names}, text("dump"), {}};
  Translated<ndmp3_data_start_recover_request> to3(xdr_ndmp3_data_start_recover_request);
  ASSERT_EQ(ndmp_9to3_data_start_recover_request(&v9, &to3.v), 0);
  EXPECT_EQ(to3->nlist.nlist_val[0].destination_dir, dir);

  // When a version 4 name is given, the destination is the directory joined with that name rather
  // than with the original path. Here that is 1509 + 1 + 1200 = 2710 characters.
  std::string name(1200, 'n');
  ndmp4_name v4_names[] = {
      {text(original.c_str()), text(dir.c_str()), text(name.c_str()), text(""), 0, 0}};
  ndmp4_data_start_recover_request v4{{0, nullptr}, {1, v4_names}, text("dump")};
  Translated<ndmp9_data_start_recover_request> from4(xdr_ndmp9_data_start_recover_request);
  ASSERT_EQ(ndmp_4to9_data_start_recover_request(&v4, &from4.v), 0);
  EXPECT_EQ(from4->nlist.nlist_val[0].destination_path, dir + "/" + name);
}

// Translates one halt notification and checks both the text the version sends and the numeric
// reason. The codec is handed to Translated with the destination.
template <typename S, typename D>
void expect_halt(int (*translate)(const S*, D*), bool_t (*codec)(XDR*, D*), const S& src,
                 const char* want_text, int want_reason) {
  Translated<D> dst(codec);
  EXPECT_EQ(translate(&src, &dst.v), 0);
  EXPECT_STREQ(dst->text_reason, want_text);
  EXPECT_EQ(static_cast<int>(dst->reason), want_reason);
}

// Versions 2 and 3 send a text with each halt, which version 9 does not
// keep; version 4 has none: its body is the reason alone.
TEST(TranslateNotify, HaltTexts) {
  const ndmp9_notify_data_halted_request data{NDMP9_DATA_HALT_SUCCESSFUL};
  const ndmp9_notify_mover_halted_request mover{NDMP9_MOVER_HALT_ABORTED};
  // Data halts carry a lowercase text and mover halts a capitalised one. The reason passes through
  // the table unchanged in meaning.
  expect_halt(ndmp_9to2_notify_data_halted_request, xdr_ndmp2_notify_data_halted_request, data,
              "whatever", NDMP2_DATA_HALT_SUCCESSFUL);
  expect_halt(ndmp_9to3_notify_data_halted_request, xdr_ndmp3_notify_data_halted_request, data,
              "whatever", NDMP3_DATA_HALT_SUCCESSFUL);
  expect_halt(ndmp_9to2_notify_mover_halted_request, xdr_ndmp2_notify_mover_halted_request, mover,
              "Whatever", NDMP2_MOVER_HALT_ABORTED);
  expect_halt(ndmp_9to3_notify_mover_halted_request, xdr_ndmp3_notify_mover_halted_request, mover,
              "Whatever", NDMP3_MOVER_HALT_ABORTED);

  ndmp4_notify_data_halted_post v4_data{};
  EXPECT_EQ(ndmp_9to4_notify_data_halted_request(&data, &v4_data), 0);
  // The encoded version 4 data halt is one four-byte XDR word, the reason, with no text after it.
  // value_or("") makes a failed encode compare as an empty string and fail.
  EXPECT_EQ(test::hex(test::encode_mem(test::proc(xdr_ndmp4_notify_data_halted_post), &v4_data)
                          .value_or("")),
            "00000001");
  ndmp4_notify_mover_halted_post v4_mover{};
  EXPECT_EQ(ndmp_9to4_notify_mover_halted_request(&mover, &v4_mover), 0);
  EXPECT_EQ(v4_mover.reason, NDMP4_MOVER_HALT_ABORTED);

  // Coming from the wire the text is dropped.
  ndmp2_notify_mover_halted_request v2{NDMP2_MOVER_HALT_CONNECT_ERROR, text("lost")};
  ndmp9_notify_mover_halted_request v9{};
  EXPECT_EQ(ndmp_2to9_notify_mover_halted_request(&v2, &v9), 0);
  EXPECT_EQ(v9.reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
}

// A reason without a row passes unchanged and says so.
TEST(TranslateNotify, ReasonsWithoutARow) {
  // Reason 42 has no row in the version 3 table. It is copied as 42 and rc is 1, which flags the
  // unmapped value.
  ndmp3_notify_data_halted_request v3{static_cast<ndmp3_data_halt_reason>(42), text("why")};
  ndmp9_notify_data_halted_request v9{};
  EXPECT_EQ(ndmp_3to9_notify_data_halted_request(&v3, &v9), 1);
  EXPECT_EQ(static_cast<int>(v9.reason), 42);

  // The version 2 table has no row for end of window, so the reason keeps its version 9 number and
  // rc is 1. The seek position is still copied.
  ndmp9_notify_mover_paused_request paused{static_cast<ndmp9_mover_pause_reason>(NDMP9_MOVER_PAUSE_EOW),
                                           77};
  ndmp2_notify_mover_paused_request v2{};
  EXPECT_EQ(ndmp_9to2_notify_mover_paused_request(&paused, &v2), 1);
  EXPECT_EQ(static_cast<int>(v2.reason), NDMP9_MOVER_PAUSE_EOW);
  EXPECT_EQ(v2.seek_position, 77u);

  // Reason 5 has no row. The protocol version and text are still copied, and rc 1 reports only the
  // unmapped reason.
  ndmp4_notify_connection_status_post v4{static_cast<ndmp4_connection_status_reason>(5), 4,
                                         text("hello")};
  Translated<ndmp9_notify_connected_request> connected(xdr_ndmp9_notify_connected_request);
  EXPECT_EQ(ndmp_4to9_notify_connection_status_request(&v4, &connected.v), 1);
  EXPECT_EQ(static_cast<int>(connected->reason), 5);
  EXPECT_EQ(connected->protocol_version, 4);
  EXPECT_STREQ(connected->text_reason, "hello");
}

// Versions 2 and 3 report a recovered file by an error code.
TEST(TranslateLog, FileStatuses) {
  // Versions 2 and 3 send an error code and version 4 a recovery status. Each row names the
  // version to build and the version 9 status expected.
  const struct {
    int version;
    int wire;
    ndmp9_recovery_status v9;
  } to_9[] = {
      {3, NDMP3_FILE_NOT_FOUND_ERR, NDMP9_RECOVERY_FAILED_NOT_FOUND},
      {2, NDMP2_FILE_NOT_FOUND_ERR, NDMP9_RECOVERY_FAILED_NOT_FOUND},
      {3, NDMP3_BAD_FILE_ERR, NDMP9_RECOVERY_FAILED_NO_DIRECTORY},
      {3, NDMP3_DEVICE_BUSY_ERR, NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR},
      {2, NDMP2_NO_ERR, NDMP9_RECOVERY_SUCCESSFUL},
      {4, NDMP4_RECOVERY_FAILED_IO_ERROR, NDMP9_RECOVERY_FAILED_IO_ERROR},
      {4, 42, NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR},
  };
  for (const auto& c : to_9) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " status " << c.wire);
    Translated<ndmp9_log_file_request> dst(xdr_ndmp9_log_file_request);
    // rc starts at -9 so that a branch that never ran could not pass as 0.
    int rc = -9;
    if (c.version == 2) {
      // Version 2 also carries an ssid, here 3, which version 9 does not keep.
      ndmp2_log_file_request src{text("/vol/f"), 3, static_cast<ndmp2_error>(c.wire)};
      rc = ndmp_2to9_log_file_request(&src, &dst.v);
    } else if (c.version == 3) {
      ndmp3_log_file_request src{text("/vol/f"), static_cast<ndmp3_error>(c.wire)};
      rc = ndmp_3to9_log_file_request(&src, &dst.v);
    } else {
      ndmp4_log_file_post src{text("/vol/f"), static_cast<ndmp4_recovery_status>(c.wire)};
      rc = ndmp_4to9_log_file_request(&src, &dst.v);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dst->recovery_status, c.v9);
    EXPECT_STREQ(dst->name, "/vol/f");
  }

  // Undefined error goes out as each version's own undefined value.
  ndmp9_log_file_request failed{text("/vol/f"), NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR};
  Translated<ndmp3_log_file_request> v3(xdr_ndmp3_log_file_request);
  EXPECT_EQ(ndmp_9to3_log_file_request(&failed, &v3.v), 0);
  EXPECT_EQ(v3->error, NDMP3_UNDEFINED_ERR);
  Translated<ndmp2_log_file_request> v2(xdr_ndmp2_log_file_request);
  EXPECT_EQ(ndmp_9to2_log_file_request(&failed, &v2.v), 0);
  EXPECT_EQ(v2->error, NDMP2_UNDEFINED_ERR);
  // Version 9 has no ssid, so version 2 receives 0.
  EXPECT_EQ(v2->ssid, 0);
  Translated<ndmp4_log_file_post> v4(xdr_ndmp4_log_file_post);
  EXPECT_EQ(ndmp_9to4_log_file_request(&failed, &v4.v), 0);
  EXPECT_EQ(v4->recovery_status, NDMP4_RECOVERY_FAILED_UNDEFINED_ERROR);
}

TEST(TranslateLog, MessagesToVersion9) {
  const struct {
    const char* name;
    int version;
    int log_type;
    int associated_valid;
    u_long sequence;
    int want_type;
    ndmp9_validity want_valid;
    u_long want_sequence;
  } cases[] = {
      {"version 3 names no message", 3, NDMP3_LOG_ERROR, 0, 0, NDMP9_LOG_ERROR,
       NDMP9_VALIDITY_INVALID, absent_long},
      {"version 4 with a message", 4, NDMP4_LOG_DEBUG, NDMP4_HAS_ASSOCIATED_MESSAGE, 17,
       NDMP9_LOG_DEBUG, NDMP9_VALIDITY_VALID, 17},
      {"version 4 without one", 4, NDMP4_LOG_NORMAL, NDMP4_NO_ASSOCIATED_MESSAGE, 17,
       NDMP9_LOG_NORMAL, NDMP9_VALIDITY_INVALID, 17},
      {"a type without a row", 3, 9, 0, 0, -1, NDMP9_VALIDITY_INVALID, absent_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Translated<ndmp9_log_message_request> dst(xdr_ndmp9_log_message_request);
    if (c.version == 3) {
      ndmp3_log_message_request src{static_cast<ndmp3_log_type>(c.log_type), 12, text("entry")};
      EXPECT_EQ(ndmp_3to9_log_message_request(&src, &dst.v), 0);
    } else {
      ndmp4_log_message_post src{static_cast<ndmp4_log_type>(c.log_type), 12, text("entry"),
                                 static_cast<ndmp4_has_associated_message>(c.associated_valid),
                                 c.sequence};
      EXPECT_EQ(ndmp_4to9_log_message_request(&src, &dst.v), 0);
    }
    // message_id and entry are copied in every case, whatever the type mapping does.
    EXPECT_EQ(static_cast<int>(dst->log_type), c.want_type);
    EXPECT_EQ(dst->message_id, 12u);
    EXPECT_STREQ(dst->entry, "entry");
    EXPECT_EQ(dst->associated_message_sequence.valid, c.want_valid);
    EXPECT_EQ(dst->associated_message_sequence.value, c.want_sequence);
  }
}

TEST(TranslateLog, MessagesFromVersion9) {
  const struct {
    const char* name;
    int log_type;
    ndmp9_validity valid;
    int want_type;
    int want_associated;
  } cases[] = {
      {"a valid sequence", NDMP9_LOG_WARNING, NDMP9_VALIDITY_VALID, NDMP4_LOG_WARNING,
       NDMP4_HAS_ASSOCIATED_MESSAGE},
      {"a sequence that may be valid", NDMP9_LOG_ERROR, NDMP9_VALIDITY_MAYBE_VALID,
       NDMP4_LOG_ERROR, NDMP4_NO_ASSOCIATED_MESSAGE},
      {"a type without a row", 9, NDMP9_VALIDITY_INVALID, NDMP4_LOG_NORMAL,
       NDMP4_NO_ASSOCIATED_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ndmp9_log_message_request src{static_cast<ndmp9_log_type>(c.log_type), 3, text("disk full"),
                                  {c.valid, 21}};
    Translated<ndmp4_log_message_post> v4(xdr_ndmp4_log_message_post);
    EXPECT_EQ(ndmp_9to4_log_message_request(&src, &v4.v), 0);
    EXPECT_EQ(static_cast<int>(v4->log_type), c.want_type);
    EXPECT_STREQ(v4->entry, "disk full");
    EXPECT_EQ(static_cast<int>(v4->associated_message_valid), c.want_associated);
    // The sequence 21 is sent whether or not it is flagged as associated.
    EXPECT_EQ(v4->associated_message_sequence, 21u);

    Translated<ndmp3_log_message_request> v3(xdr_ndmp3_log_message_request);
    EXPECT_EQ(ndmp_9to3_log_message_request(&src, &v3.v), 0);
    // Version 3 is checked against the same expected type numbers as version 4, and it keeps the
    // message id.
    EXPECT_EQ(static_cast<int>(v3->log_type), c.want_type);
    EXPECT_EQ(v3->message_id, 3u);
    EXPECT_STREQ(v3->entry, "disk full");
  }
}

}  // namespace
