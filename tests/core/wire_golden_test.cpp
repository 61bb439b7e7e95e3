// The bodies of versions 2, 3 and 4 against bytes written by hand: every arm
// of every union, the padding of strings and byte arrays, the small integers
// that take a whole word, the 64-bit values and the field order of each
// body. Each case must encode to its bytes, decode back to a value that
// encodes to the same bytes, through a memory stream and a record stream,
// and fail cleanly when cut short anywhere.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ndmp/core/ndmp_msg_buf.h"
#include "support/xdr_streams.h"
#include "support/zeroed_body.h"

namespace {

using test::hex;
using test::unhex;
using test::Zeroed_Body;

// The codecs only read what they encode.
char* s(const char* text) { return const_cast<char*>(text); }

// Views the body storage as T, for types that have no named member in the body union, such as file
// names, extension lists and headers. The storage must be large enough for T.
template <typename T>
T& as(ndmp_msg_body* b) {
  return *reinterpret_cast<T*>(b);
}

// One golden case: a description that also names the test, the codec, a function writing the value
// into a zeroed body, and the expected bytes as hex grouped by word.
struct Golden_Case {
  const char* what;
  // Stored as xdrproc_t so that cases of every body type share one table; test::proc converts each
  // typed codec.
  xdrproc_t codec;
  // May point only at storage that outlives it, because encoding runs after it returns. This is
  // why the lambdas keep their lists in static arrays.
  void (*fill)(ndmp_msg_body*);
  const char* wire;
};

// Sixteen bytes counting 0 to 15, exactly what fill_counting writes into the digest. A fixed
// opaque carries no length word, so these bytes follow the auth id directly.
#define DIGEST_HEX "00010203 04050607 08090a0b 0c0d0e0f"
// Sixty-four bytes counting 0 to 63, what fill_counting writes into the challenge, likewise with
// no length word.
#define CHALLENGE_HEX                                                                        \
  "00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627 " \
  "28292a2b 2c2d2e2f 30313233 34353637 38393a3b 3c3d3e3f"

// Takes N from the array type, so the digest and the challenge are filled without passing a size.
// Every index used is below 64 and fits in a char.
template <size_t N>
void fill_counting(char (&bytes)[N]) {
  for (size_t i = 0; i < N; i++) bytes[i] = static_cast<char>(i);
}

// Authentication data and attributes: the same bytes in every version.
#define AUTH_CASES(V)                                                                         \
  {"v" #V " auth data NONE", test::proc(xdr_ndmp##V##_connect_client_auth_request),           \
   [](ndmp_msg_body* b) {                                                                     \
     b->ndmp##V##_connect_client_auth_request_body.auth_data.auth_type = NDMP##V##_AUTH_NONE; \
   },                                                                                         \
   "00000000"},                                                                               \
      {"v" #V " auth data TEXT", test::proc(xdr_ndmp##V##_connect_client_auth_request),       \
       [](ndmp_msg_body* b) {                                                                 \
         auto& d = b->ndmp##V##_connect_client_auth_request_body.auth_data;                   \
         d.auth_type = NDMP##V##_AUTH_TEXT;                                                   \
         d.ndmp##V##_auth_data_u.auth_text = {s("ndmp"), s("secret")};                        \
       },                                                                                     \
       "00000001 00000004 6e646d70 00000006 73656372 65740000"},                              \
      {"v" #V " auth data MD5", test::proc(xdr_ndmp##V##_connect_client_auth_request),        \
       [](ndmp_msg_body* b) {                                                                 \
         auto& d = b->ndmp##V##_connect_client_auth_request_body.auth_data;                   \
         d.auth_type = NDMP##V##_AUTH_MD5;                                                    \
         d.ndmp##V##_auth_data_u.auth_md5.auth_id = s("root");                                \
         fill_counting(d.ndmp##V##_auth_data_u.auth_md5.auth_digest);                         \
       },                                                                                     \
       "00000002 00000004 726f6f74 " DIGEST_HEX},                                             \
      {"v" #V " auth attr NONE", test::proc(xdr_ndmp##V##_config_get_auth_attr_reply),        \
       [](ndmp_msg_body* b) {                                                                 \
         b->ndmp##V##_config_get_auth_attr_reply_body.server_attr.auth_type =                 \
             NDMP##V##_AUTH_NONE;                                                             \
       },                                                                                     \
       "00000000 00000000"},                                                                  \
      {"v" #V " auth attr TEXT", test::proc(xdr_ndmp##V##_config_get_auth_attr_reply),        \
       [](ndmp_msg_body* b) {                                                                 \
         b->ndmp##V##_config_get_auth_attr_reply_body.server_attr.auth_type =                 \
             NDMP##V##_AUTH_TEXT;                                                             \
       },                                                                                     \
       "00000000 00000001"},                                                                  \
      {"v" #V " auth attr MD5", test::proc(xdr_ndmp##V##_config_get_auth_attr_reply),         \
       [](ndmp_msg_body* b) {                                                                 \
         auto& a = b->ndmp##V##_config_get_auth_attr_reply_body.server_attr;                  \
         a.auth_type = NDMP##V##_AUTH_MD5;                                                    \
         fill_counting(a.ndmp##V##_auth_attr_u.challenge);                                    \
       },                                                                                     \
       "00000000 00000002 " CHALLENGE_HEX},                                                   \
      {"v" #V " u_short takes a word", test::proc(xdr_ndmp##V##_connect_open_request),        \
       [](ndmp_msg_body* b) { b->ndmp##V##_connect_open_request_body.protocol_version = 4; }, \
       "00000004"}

// File names of versions 3 and 4, by file-system type; any type but UNIX
// and NT takes the default arm.
#define FILE_NAME_CASES(V)                                                                 \
  {"v" #V " file name UNIX", test::proc(xdr_ndmp##V##_file_name),                          \
   [](ndmp_msg_body* b) {                                                                  \
     auto& n = as<ndmp##V##_file_name>(b);                                                 \
     n.fs_type = NDMP##V##_FS_UNIX;                                                        \
     n.ndmp##V##_file_name_u.unix_name = s("/a");                                          \
   },                                                                                      \
   "00000000 00000002 2f610000"},                                                          \
      {"v" #V " file name NT", test::proc(xdr_ndmp##V##_file_name),                        \
       [](ndmp_msg_body* b) {                                                              \
         auto& n = as<ndmp##V##_file_name>(b);                                             \
         n.fs_type = NDMP##V##_FS_NT;                                                      \
         n.ndmp##V##_file_name_u.nt_name = {s("C:\\x"), s("X~1")};                         \
       },                                                                                  \
       "00000001 00000004 433a5c78 00000003 587e3100"},                                    \
      {"v" #V " file name OTHER", test::proc(xdr_ndmp##V##_file_name),                     \
       [](ndmp_msg_body* b) {                                                              \
         auto& n = as<ndmp##V##_file_name>(b);                                             \
         n.fs_type = NDMP##V##_FS_OTHER;                                                   \
         n.ndmp##V##_file_name_u.other_name = s("o");                                      \
       },                                                                                  \
       "00000002 00000001 6f000000"},                                                      \
      {"v" #V " file name of unknown type 7", test::proc(xdr_ndmp##V##_file_name),         \
       [](ndmp_msg_body* b) {                                                              \
         auto& n = as<ndmp##V##_file_name>(b);                                             \
         n.fs_type = static_cast<ndmp##V##_fs_type>(7);                                    \
         n.ndmp##V##_file_name_u.other_name = s("zz");                                     \
       },                                                                                  \
       "00000007 00000002 7a7a0000"},                                                      \
      {"v" #V " file name of unknown type -1", test::proc(xdr_ndmp##V##_file_name),        \
       [](ndmp_msg_body* b) {                                                              \
         auto& n = as<ndmp##V##_file_name>(b);                                             \
         n.fs_type = static_cast<ndmp##V##_fs_type>(-1);                                   \
         n.ndmp##V##_file_name_u.other_name = s("");                                       \
       },                                                                                  \
       "ffffffff 00000000"}

// The table that every parameterised test runs, with seven AUTH_CASES rows per version. In the
// auth attr replies the first word is the error and the second the type. The TEXT arm adds nothing
// after the type, and the MD5 arm appends the challenge.
const Golden_Case golden_cases[] = {
    AUTH_CASES(2),
    AUTH_CASES(3),
    AUTH_CASES(4),
    {"v3 server auth request MD5", test::proc(xdr_ndmp3_connect_server_auth_request),
     [](ndmp_msg_body* b) {
       // A request has no error word, so the type opens the bytes.
       auto& a = b->ndmp3_connect_server_auth_request_body.client_attr;
       a.auth_type = NDMP3_AUTH_MD5;
       fill_counting(a.ndmp3_auth_attr_u.challenge);
     },
     "00000002 " CHALLENGE_HEX},
    {"v4 server auth reply TEXT", test::proc(xdr_ndmp4_connect_server_auth_reply),
     [](ndmp_msg_body* b) {
       // The error word comes first. Each one-character string then takes a length word and one
       // word with three pad bytes.
       auto& r = b->ndmp4_connect_server_auth_reply_body.server_result;
       r.auth_type = NDMP4_AUTH_TEXT;
       r.ndmp4_auth_data_u.auth_text = {s("u"), s("p")};
     },
     "00000000 00000001 00000001 75000000 00000001 70000000"},
    {"v3 u_short all ones", test::proc(xdr_ndmp3_connect_open_request),
     [](ndmp_msg_body* b) { b->ndmp3_connect_open_request_body.protocol_version = 0xffff; },
     "0000ffff"},

    // Version 2 mover address.
    {"v2 mover address LOCAL", test::proc(xdr_ndmp2_mover_listen_reply),
     [](ndmp_msg_body* b) { b->ndmp2_mover_listen_reply_body.mover.addr_type = NDMP2_ADDR_LOCAL; },
     "00000000 00000000"},
    {"v2 mover address TCP", test::proc(xdr_ndmp2_mover_listen_reply),
     [](ndmp_msg_body* b) {
       auto& m = b->ndmp2_mover_listen_reply_body.mover;
       m.addr_type = NDMP2_ADDR_TCP;
       // Address and port take a full word each: 0xc0a80001, then 10000 as 0x2710.
       m.ndmp2_mover_addr_u.addr = {0xc0a80001, 10000};
     },
     "00000000 00000001 c0a80001 00002710"},
    {"v2 start backup carries the mover first", test::proc(xdr_ndmp2_data_start_backup_request),
     [](ndmp_msg_body* b) {
       // Static, because the body keeps only pointers to the list and its strings, and the
       // encoding runs after the lambda returns.
       static ndmp2_pval env[] = {{s("LEVEL"), s("0")}};
       auto& r = b->ndmp2_data_start_backup_request_body;
       // The mover type word opens the bytes with nothing before it: the address leads the body,
       // ahead of the backup type and the environment.
       r.mover.addr_type = NDMP2_ADDR_TCP;
       r.mover.ndmp2_mover_addr_u.addr = {0xc0a80001, 10000};
       r.bu_type = s("dump");
       // A count of 1, then the pair. "LEVEL" has five characters, so it takes a length word and
       // two words, the second with three pad bytes.
       r.env = {1, env};
     },
     "00000001 c0a80001 00002710 00000004 64756d70 00000001 00000005 4c455645 4c000000 00000001 "
     "30000000"},

    // Version 3 addresses.
    {"v3 address LOCAL", test::proc(xdr_ndmp3_data_connect_request),
     [](ndmp_msg_body* b) { b->ndmp3_data_connect_request_body.addr.addr_type = NDMP3_ADDR_LOCAL; },
     "00000000"},
    {"v3 address TCP", test::proc(xdr_ndmp3_data_connect_request),
     [](ndmp_msg_body* b) {
       auto& a = b->ndmp3_data_connect_request_body.addr;
       a.addr_type = NDMP3_ADDR_TCP;
       // Version 3 holds one TCP address, not a list: type 1, then address and port, and nothing
       // more.
       a.ndmp3_addr_u.tcp_addr = {0x7f000001, 10000};
     },
     "00000001 7f000001 00002710"},
    {"v3 address FC", test::proc(xdr_ndmp3_data_connect_request),
     [](ndmp_msg_body* b) {
       auto& a = b->ndmp3_data_connect_request_body.addr;
       a.addr_type = NDMP3_ADDR_FC;
       // The fibre channel arm is a single word, the loop id 7.
       a.ndmp3_addr_u.fc_addr.loop_id = 7;
     },
     "00000002 00000007"},
    {"v3 address IPC", test::proc(xdr_ndmp3_data_connect_request),
     [](ndmp_msg_body* b) {
       // Five bytes take a length word, one full word and one word with three pad bytes.
       static char data[] = {1, 2, 3, 4, 5};
       auto& a = b->ndmp3_data_connect_request_body.addr;
       a.addr_type = NDMP3_ADDR_IPC;
       a.ndmp3_addr_u.ipc_addr.comm_data = {5, data};
     },
     "00000003 00000005 01020304 05000000"},
    {"v3 mover connect", test::proc(xdr_ndmp3_mover_connect_request),
     [](ndmp_msg_body* b) {
       auto& r = b->ndmp3_mover_connect_request_body;
       // The mode word comes before the address.
       r.mode = NDMP3_MOVER_MODE_WRITE;
       r.addr.addr_type = NDMP3_ADDR_TCP;
       r.addr.ndmp3_addr_u.tcp_addr = {0x7f000001, 10000};
     },
     "00000001 00000001 7f000001 00002710"},
    {"v3 data listen reply", test::proc(xdr_ndmp3_data_listen_reply),
     [](ndmp_msg_body* b) {
       auto& a = b->ndmp3_data_listen_reply_body.data_connection_addr;
       // The reply's error word leads, ahead of the address.
       a.addr_type = NDMP3_ADDR_FC;
       a.ndmp3_addr_u.fc_addr.loop_id = 7;
     },
     "00000000 00000002 00000007"},

    // Version 4 addresses: TCP is a list, each entry with its environment.
    {"v4 address LOCAL", test::proc(xdr_ndmp4_data_connect_request),
     [](ndmp_msg_body* b) { b->ndmp4_data_connect_request_body.addr.addr_type = NDMP4_ADDR_LOCAL; },
     "00000000"},
    {"v4 address TCP, two entries", test::proc(xdr_ndmp4_data_connect_request),
     [](ndmp_msg_body* b) {
       // Static lists nested two deep. For each entry the bytes give the address, the port, an
       // environment count and the pairs. With one pair in the first entry and two in the second,
       // the count at each level is checked separately.
       static ndmp4_pval env0[] = {{s("k"), s("v")}};
       static ndmp4_pval env1[] = {{s("a"), s("1")}, {s("bb"), s("22")}};
       // The second port, 10001, is 0x2711, one above the first, so swapped entries would show.
       static ndmp4_tcp_addr tcp[] = {{0x0a000001, 10000, {1, env0}}, {0x0a000002, 10001, {2, env1}}};
       auto& a = b->ndmp4_data_connect_request_body.addr;
       a.addr_type = NDMP4_ADDR_TCP;
       a.ndmp4_addr_u.tcp_addr = {2, tcp};
     },
     "00000001 00000002 0a000001 00002710 00000001 00000001 6b000000 00000001 76000000 "
     "0a000002 00002711 00000002 00000001 61000000 00000001 31000000 00000002 62620000 "
     "00000002 32320000"},
    {"v4 address TCP, no entry", test::proc(xdr_ndmp4_data_connect_request),
     [](ndmp_msg_body* b) { b->ndmp4_data_connect_request_body.addr.addr_type = NDMP4_ADDR_TCP; },
     "00000001 00000000"},
    {"v4 address IPC", test::proc(xdr_ndmp4_data_connect_request),
     [](ndmp_msg_body* b) {
       // Two bytes take a length word and one word with two pad bytes.
       static char data[] = {'\xab', '\xcd'};
       auto& a = b->ndmp4_data_connect_request_body.addr;
       a.addr_type = NDMP4_ADDR_IPC;
       a.ndmp4_addr_u.ipc_addr.comm_data = {2, data};
     },
     "00000003 00000002 abcd0000"},
    {"v4 mover listen reply", test::proc(xdr_ndmp4_mover_listen_reply),
     [](ndmp_msg_body* b) {
       // One entry with an empty environment: error, type, count 1, address, port, and a zero
       // environment count.
       static ndmp4_tcp_addr tcp[] = {{0x7f000001, 10000, {0, nullptr}}};
       auto& a = b->ndmp4_mover_listen_reply_body.connect_addr;
       a.addr_type = NDMP4_ADDR_TCP;
       a.ndmp4_addr_u.tcp_addr = {1, tcp};
     },
     "00000000 00000001 00000001 7f000001 00002710 00000000"},

    FILE_NAME_CASES(3),
    FILE_NAME_CASES(4),

    // Strings pad to a whole word.
    {"string of length 0", test::proc(xdr_ndmp3_scsi_open_request),
     [](ndmp_msg_body* b) { b->ndmp3_scsi_open_request_body.device = s(""); }, "00000000"},
    {"string of length 1", test::proc(xdr_ndmp3_scsi_open_request),
     [](ndmp_msg_body* b) { b->ndmp3_scsi_open_request_body.device = s("a"); },
     "00000001 61000000"},
    {"string of length 4", test::proc(xdr_ndmp3_scsi_open_request),
     [](ndmp_msg_body* b) { b->ndmp3_scsi_open_request_body.device = s("abcd"); },
     "00000004 61626364"},
    {"string of length 5", test::proc(xdr_ndmp3_scsi_open_request),
     [](ndmp_msg_body* b) { b->ndmp3_scsi_open_request_body.device = s("abcde"); },
     "00000005 61626364 65000000"},
    {"v2 device name codes as a string", test::proc(xdr_ndmp2_scsi_open_request),
     [](ndmp_msg_body* b) { b->ndmp2_scsi_open_request_body.device.name = s("abcde"); },
     "00000005 61626364 65000000"},
    {"v2 tape open", test::proc(xdr_ndmp2_tape_open_request),
     [](ndmp_msg_body* b) {
       // The device is a struct holding the name, so the braces nest; the mode follows as one
       // word.
       b->ndmp2_tape_open_request_body = {{s("abcd")}, NDMP2_TAPE_WRITE_MODE};
     },
     "00000004 61626364 00000001"},
    {"v4 tape open RAW", test::proc(xdr_ndmp4_tape_open_request),
     [](ndmp_msg_body* b) { b->ndmp4_tape_open_request_body = {s("abcd"), NDMP4_TAPE_RAW_MODE}; },
     "00000004 61626364 00000002"},
    {"v2 set target", test::proc(xdr_ndmp2_scsi_set_target_request),
     [](ndmp_msg_body* b) { b->ndmp2_scsi_set_target_request_body = {{s("sg")}, 1, 2, 0xffff}; },
     "00000002 73670000 00000001 00000002 0000ffff"},
    {"v3 set target", test::proc(xdr_ndmp3_scsi_set_target_request),
     [](ndmp_msg_body* b) { b->ndmp3_scsi_set_target_request_body = {s("sg"), 1, 2, 0xffff}; },
     "00000002 73670000 00000001 00000002 0000ffff"},
    {"v3 signed shorts", test::proc(xdr_ndmp3_scsi_get_state_reply),
     [](ndmp_msg_body* b) { b->ndmp3_scsi_get_state_reply_body = {NDMP3_NO_ERR, -1, 2, 0x7fff}; },
     "00000000 ffffffff 00000002 00007fff"},
    {"v2 signed shorts", test::proc(xdr_ndmp2_scsi_get_state_reply),
     [](ndmp_msg_body* b) { b->ndmp2_scsi_get_state_reply_body = {NDMP2_NO_ERR, -1, 2, 0x7fff}; },
     "00000000 ffffffff 00000002 00007fff"},

    // Execute CDB: the first three words go through the inline buffer.
    {"v2 execute cdb request", test::proc(xdr_ndmp2_execute_cdb_request),
     [](ndmp_msg_body* b) {
       static char cdb[] = {0x12, 0, 0, 0, 0x60, 0};
       // 30000 is 0x7530, and the all-ones value stays one word. The six-byte array takes a length
       // word and two words, the second padded by two; the empty array is a zero count.
       b->ndmp2_execute_cdb_request_body = {1, 30000, 0xffffffff, {6, cdb}, {0, nullptr}};
     },
     "00000001 00007530 ffffffff 00000006 12000000 60000000 00000000"},
    {"v3 execute cdb request", test::proc(xdr_ndmp3_execute_cdb_request),
     [](ndmp_msg_body* b) {
       static char cdb[] = {0x0a, 0, 0, 0, 1, 0};
       // Three bytes, padded by one.
       static char out[] = {'\xaa', '\xbb', '\xcc'};
       b->ndmp3_execute_cdb_request_body = {2, 100, 0, {6, cdb}, {3, out}};
     },
     "00000002 00000064 00000000 00000006 0a000000 01000000 00000003 aabbcc00"},
    {"v4 execute cdb reply", test::proc(xdr_ndmp4_execute_cdb_reply),
     [](ndmp_msg_body* b) {
       static char in[] = {'\xde', '\xad'};
       // The two-byte array takes a length word and one word padded by two; 512 is 0x200.
       b->ndmp4_execute_cdb_reply_body = {NDMP4_NO_ERR, 2, 512, {2, in}, {0, nullptr}};
     },
     "00000000 00000002 00000200 00000002 dead0000 00000000"},

    // Tape.
    {"v2 tape state", test::proc(xdr_ndmp2_tape_get_state_reply),
     [](ndmp_msg_body* b) {
       // 1<<32 goes out high word first, as 00000001 00000000. The last value, 0, also takes two
       // words.
       b->ndmp2_tape_get_state_reply_body = {NDMP2_NO_ERR, 8, 2, 0, 1024, 9, 1ull << 32, 0};
     },
     "00000000 00000008 00000002 00000000 00000400 00000009 00000001 00000000 00000000 00000000"},
    {"v3 tape state", test::proc(xdr_ndmp3_tape_get_state_reply),
     [](ndmp_msg_body* b) {
       // 0xffffffff stays one word in a 32-bit field. 0x180000000 becomes 00000001 80000000, and
       // ~0ull becomes two all-ones words.
       b->ndmp3_tape_get_state_reply_body = {0x40,    NDMP3_NO_ERR, 0x10,         0xffffffff,
                                             3,       0x10000,      7,            0x180000000ull,
                                             ~0ull,   0};
     },
     "00000040 00000000 00000010 ffffffff 00000003 00010000 00000007 00000001 80000000 ffffffff "
     "ffffffff 00000000"},
    {"v4 tape state", test::proc(xdr_ndmp4_tape_get_state_reply),
     [](ndmp_msg_body* b) {
       // The mask comes first. Of the nine values, the last two take two words each, which gives
       // eleven words.
       b->ndmp4_tape_get_state_reply_body = {8, NDMP4_NO_ERR, 0, 1, 0, 512, 0xffffffff, 0, 5};
     },
     "00000008 00000000 00000000 00000001 00000000 00000200 ffffffff 00000000 00000000 00000000 "
     "00000005"},
    {"v3 tape close", test::proc(xdr_ndmp3_tape_close_reply),
     [](ndmp_msg_body* b) { b->ndmp3_tape_close_reply_body.error = NDMP3_DEV_NOT_OPEN_ERR; },
     "00000006"},
    {"v3 mtio", test::proc(xdr_ndmp3_tape_mtio_request),
     [](ndmp_msg_body* b) { b->ndmp3_tape_mtio_request_body = {NDMP3_MTIO_BSF, 3}; },
     "00000001 00000003"},
    {"v4 mtio TUR", test::proc(xdr_ndmp4_tape_mtio_request),
     [](ndmp_msg_body* b) { b->ndmp4_tape_mtio_request_body = {NDMP4_MTIO_TUR, 0}; },
     "00000007 00000000"},
    {"v3 tape read reply", test::proc(xdr_ndmp3_tape_read_reply),
     [](ndmp_msg_body* b) {
       static char data[] = {'x', 'y', 'z'};
       // Three bytes, padded by one.
       b->ndmp3_tape_read_reply_body = {NDMP3_NO_ERR, {3, data}};
     },
     "00000000 00000003 78797a00"},

    // Mover.
    {"v2 mover state", test::proc(xdr_ndmp2_mover_get_state_reply),
     [](ndmp_msg_body* b) {
       // Only three fields are set. Every zero field still takes its words, so the sixteen words
       // pin the count and width of the fields in between. 0x2800 is 10240, and window_length
       // closes the bytes as two words.
       auto& r = b->ndmp2_mover_get_state_reply_body;
       r.state = NDMP2_MOVER_STATE_LISTEN;
       r.record_size = 0x2800;
       r.window_length = 0x7fffffffffffffffull;
     },
     "00000000 00000001 00000000 00000000 00002800 00000000 00000000 00000000 00000000 00000000 "
     "00000000 00000000 00000000 00000000 7fffffff ffffffff"},
    {"v3 mover state", test::proc(xdr_ndmp3_mover_get_state_reply),
     [](ndmp_msg_body* b) {
       auto& r = b->ndmp3_mover_get_state_reply_body;
       // The error word comes first, then the paused state and its reason. Data_written at 1<<32
       // and a TCP address at the end follow.
       r.state = NDMP3_MOVER_STATE_PAUSED;
       r.pause_reason = NDMP3_MOVER_PAUSE_EOW;
       r.record_size = 0x200;
       r.record_num = 1;
       r.data_written = 1ull << 32;
       r.window_length = ~0ull;
       r.data_connection_addr.addr_type = NDMP3_ADDR_TCP;
       r.data_connection_addr.ndmp3_addr_u.tcp_addr = {0x7f000001, 10000};
     },
     "00000000 00000003 00000005 00000000 00000200 00000001 00000001 00000000 00000000 00000000 "
     "00000000 00000000 00000000 00000000 ffffffff ffffffff 00000001 7f000001 00002710"},
    {"v4 mover state has the mode before the state", test::proc(xdr_ndmp4_mover_get_state_reply),
     [](ndmp_msg_body* b) {
       // Mode WRITE is the word before state ACTIVE. 0x123456789 splits as 00000001 23456789, and
       // the zeroed address at the end codes as the single word 0 of the LOCAL arm.
       auto& r = b->ndmp4_mover_get_state_reply_body;
       r.mode = NDMP4_MOVER_MODE_WRITE;
       r.state = NDMP4_MOVER_STATE_ACTIVE;
       r.record_size = 0x2800;
       r.record_num = 5;
       r.bytes_moved = 0x123456789ull;
       r.window_length = ~0ull;
     },
     "00000000 00000001 00000002 00000000 00000000 00002800 00000005 00000001 23456789 00000000 "
     "00000000 00000000 00000000 00000000 00000000 ffffffff ffffffff 00000000"},
    {"v4 set window", test::proc(xdr_ndmp4_mover_set_window_request),
     [](ndmp_msg_body* b) { b->ndmp4_mover_set_window_request_body = {0, ~0ull}; },
     "00000000 00000000 ffffffff ffffffff"},
    {"v2 mover listen request", test::proc(xdr_ndmp2_mover_listen_request),
     [](ndmp_msg_body* b) {
       // Mode, then address type, one word each: DATA as 2, TCP as 1.
       b->ndmp2_mover_listen_request_body = {NDMP2_MOVER_MODE_DATA, NDMP2_ADDR_TCP};
     },
     "00000002 00000001"},
    {"v3 record size", test::proc(xdr_ndmp3_mover_set_record_size_request),
     [](ndmp_msg_body* b) { b->ndmp3_mover_set_record_size_request_body.len = 10240; },
     "00002800"},

    // Data service.
    {"v2 data state", test::proc(xdr_ndmp2_data_get_state_reply),
     [](ndmp_msg_body* b) {
       auto& r = b->ndmp2_data_get_state_reply_body;
       r.operation = NDMP2_DATA_OP_BACKUP;
       r.state = NDMP2_DATA_STATE_HALTED;
       r.halt_reason = NDMP2_DATA_HALT_SUCCESSFUL;
       // 0x200000000 goes out as 00000002 00000000; read_length 0x10 is the last word.
       r.bytes_processed = 0x200000000ull;
       r.read_length = 0x10;
     },
     "00000000 00000001 00000002 00000001 00000002 00000000 00000000 00000000 00000000 00000000 "
     "00000000 00000000 00000000 00000010"},
    {"v3 data state", test::proc(xdr_ndmp3_data_get_state_reply),
     [](ndmp_msg_body* b) {
       auto& r = b->ndmp3_data_get_state_reply_body;
       // The mask 3 leads, before the error. The all-ones time stays one word, and the address
       // sits between it and four trailing zero words.
       r.invalid = 3;
       r.operation = NDMP3_DATA_OP_RESTORE;
       r.state = NDMP3_DATA_STATE_ACTIVE;
       r.bytes_processed = 1ull << 32;
       r.est_time_remain = 0xffffffff;
       r.data_connection_addr.addr_type = NDMP3_ADDR_TCP;
       r.data_connection_addr.ndmp3_addr_u.tcp_addr = {0x7f000001, 10000};
     },
     "00000003 00000000 00000002 00000001 00000000 00000001 00000000 00000000 00000000 ffffffff "
     "00000001 7f000001 00002710 00000000 00000000 00000000 00000000"},
    {"v3 start backup", test::proc(xdr_ndmp3_data_start_backup_request),
     [](ndmp_msg_body* b) {
       // "HIST" fills exactly one word with no padding, while "LEVEL" needs three pad bytes.
       static ndmp3_pval env[] = {{s("HIST"), s("y")}, {s("LEVEL"), s("0")}};
       b->ndmp3_data_start_backup_request_body = {s("dump"), {2, env}};
     },
     "00000004 64756d70 00000002 00000004 48495354 00000001 79000000 00000005 4c455645 4c000000 "
     "00000001 30000000"},
    {"v4 start backup", test::proc(xdr_ndmp4_data_start_backup_request),
     [](ndmp_msg_body* b) { b->ndmp4_data_start_backup_request_body = {s("tar"), {0, nullptr}}; },
     "00000003 74617200 00000000"},
    {"v2 start recover", test::proc(xdr_ndmp2_data_start_recover_request),
     [](ndmp_msg_body* b) {
       // The two zero words before the name count are fields the fill leaves at zero. In each
       // name, 3 takes one word and 7 takes two; the backup type comes last.
       static ndmp2_name names[] = {{s("/a"), s("/r"), 3, 7}};
       auto& r = b->ndmp2_data_start_recover_request_body;
       r.nlist = {1, names};
       r.bu_type = s("dump");
     },
     "00000000 00000000 00000001 00000002 2f610000 00000002 2f720000 00000003 00000000 00000007 "
     "00000004 64756d70"},
    {"v3 start recover", test::proc(xdr_ndmp3_data_start_recover_request),
     [](ndmp_msg_body* b) {
       // Four strings, two of them empty, then two 64-bit values: the all-ones one as two all-ones
       // words, and 0x1000 as 00000000 00001000.
       static ndmp3_name names[] = {{s("/a"), s("/r"), s(""), s(""), ~0ull, 0x1000}};
       // The environment list comes first, here empty, then the names and the backup type.
       b->ndmp3_data_start_recover_request_body = {{0, nullptr}, {1, names}, s("dump")};
     },
     "00000000 00000001 00000002 2f610000 00000002 2f720000 00000000 00000000 ffffffff ffffffff "
     "00000000 00001000 00000004 64756d70"},
    {"v4 start recover", test::proc(xdr_ndmp4_data_start_recover_request),
     [](ndmp_msg_body* b) {
       // As in version 3, but with the 64-bit values the other way round: 0 first, then all ones.
       static ndmp4_name names[] = {{s("/a"), s("/r/a"), s(""), s(""), 0, ~0ull}};
       b->ndmp4_data_start_recover_request_body = {{0, nullptr}, {1, names}, s("tar")};
     },
     "00000000 00000001 00000002 2f610000 00000004 2f722f61 00000000 00000000 00000000 00000000 "
     "ffffffff ffffffff 00000003 74617200"},
    {"v3 get env", test::proc(xdr_ndmp3_data_get_env_reply),
     [](ndmp_msg_body* b) {
       static ndmp3_pval env[] = {{s("a"), s("b")}};
       // Error, count 1, then one pair of one-character strings.
       b->ndmp3_data_get_env_reply_body = {NDMP3_NO_ERR, {1, env}};
     },
     "00000000 00000001 00000001 61000000 00000001 62000000"},
    {"v3 data listen request", test::proc(xdr_ndmp3_data_listen_request),
     [](ndmp_msg_body* b) { b->ndmp3_data_listen_request_body.addr_type = NDMP3_ADDR_TCP; },
     "00000001"},

    // Notifications.
    {"v2 notify connected", test::proc(xdr_ndmp2_notify_connected_request),
     [](ndmp_msg_body* b) { b->ndmp2_notify_connected_request_body = {NDMP2_REFUSED, 2, s("")}; },
     "00000002 00000002 00000000"},
    {"v4 connection status", test::proc(xdr_ndmp4_notify_connection_status_post),
     [](ndmp_msg_body* b) {
       // Reason, a number, then a three-character text padded by one byte.
       b->ndmp4_notify_connection_status_post_body = {NDMP4_SHUTDOWN, 3, s("bye")};
     },
     "00000001 00000003 00000003 62796500"},
    {"v2 data halted", test::proc(xdr_ndmp2_notify_data_halted_request),
     [](ndmp_msg_body* b) {
       // Reason, then a two-character text padded by two.
       b->ndmp2_notify_data_halted_request_body = {NDMP2_DATA_HALT_SUCCESSFUL, s("ok")};
     },
     "00000001 00000002 6f6b0000"},
    {"v4 data halted has no text", test::proc(xdr_ndmp4_notify_data_halted_post),
     [](ndmp_msg_body* b) { b->ndmp4_notify_data_halted_post_body.reason = NDMP4_DATA_HALT_ABORTED; },
     "00000002"},
    {"v3 mover halted", test::proc(xdr_ndmp3_notify_mover_halted_request),
     [](ndmp_msg_body* b) {
       b->ndmp3_notify_mover_halted_request_body = {NDMP3_MOVER_HALT_CONNECT_CLOSED, s("")};
     },
     "00000001 00000000"},
    {"v4 mover halted has no text", test::proc(xdr_ndmp4_notify_mover_halted_post),
     [](ndmp_msg_body* b) {
       // Version 4's halted post has only the reason word.
       b->ndmp4_notify_mover_halted_post_body.reason = NDMP4_MOVER_HALT_INTERNAL_ERROR;
     },
     "00000003"},
    {"v3 mover paused", test::proc(xdr_ndmp3_notify_mover_paused_request),
     [](ndmp_msg_body* b) {
       // The reason, then the 64-bit 0x180000000 as two words.
       b->ndmp3_notify_mover_paused_request_body = {NDMP3_MOVER_PAUSE_SEEK, 0x180000000ull};
     },
     "00000003 00000001 80000000"},
    {"v4 data read", test::proc(xdr_ndmp4_notify_data_read_post),
     [](ndmp_msg_body* b) {
       // The high word is all ones and the low word zero, so a decoder that fills one word from
       // the other would show.
       b->ndmp4_notify_data_read_post_body = {0x10, 0xffffffff00000000ull};
     },
     "00000000 00000010 ffffffff 00000000"},

    // Log posts.
    {"v2 log", test::proc(xdr_ndmp2_log_log_request),
     [](ndmp_msg_body* b) { b->ndmp2_log_log_request_body.entry = s("hi"); }, "00000002 68690000"},
    {"v2 log debug", test::proc(xdr_ndmp2_log_debug_request),
     [](ndmp_msg_body* b) { b->ndmp2_log_debug_request_body = {NDMP2_DBG_DIAG_INFO, s("x")}; },
     "00000004 00000001 78000000"},
    {"v2 log file", test::proc(xdr_ndmp2_log_file_request),
     [](ndmp_msg_body* b) {
       // Name, a number word, then the error word.
       b->ndmp2_log_file_request_body = {s("f"), 1, NDMP2_FILE_NOT_FOUND_ERR};
     },
     "00000001 66000000 00000001 0000000e"},
    {"v3 log file", test::proc(xdr_ndmp3_log_file_request),
     [](ndmp_msg_body* b) { b->ndmp3_log_file_request_body = {s("f"), NDMP3_FILE_NOT_FOUND_ERR}; },
     "00000001 66000000 0000000e"},
    {"v4 log file", test::proc(xdr_ndmp4_log_file_post),
     [](ndmp_msg_body* b) {
       // No number word here: the name, then the recovery result.
       b->ndmp4_log_file_post_body = {s("f"), NDMP4_RECOVERY_FAILED_NOT_FOUND};
     },
     "00000001 66000000 00000002"},
    {"v3 log message", test::proc(xdr_ndmp3_log_message_request),
     [](ndmp_msg_body* b) { b->ndmp3_log_message_request_body = {NDMP3_LOG_WARNING, 7, s("w")}; },
     "00000003 00000007 00000001 77000000"},
    {"v4 log message", test::proc(xdr_ndmp4_log_message_post),
     [](ndmp_msg_body* b) {
       // Level, id 0x11, a four-character text with no padding, the associated-message flag, and
       // sequence 17, which is also 0x11.
       b->ndmp4_log_message_post_body = {NDMP4_LOG_ERROR, 0x11, s("oops"),
                                         NDMP4_HAS_ASSOCIATED_MESSAGE, 17};
     },
     "00000002 00000011 00000004 6f6f7073 00000001 00000011"},

    // File history.
    {"v2 unix path", test::proc(xdr_ndmp2_fh_add_unix_path_request),
     [](ndmp_msg_body* b) {
       // 0644 is octal for 0x1a4. The all-ones value stays one word, while the last two stat
       // values, 1<<32 and 0x40, take two words each.
       static ndmp2_fh_unix_path paths[] = {
           {s("f"), {NDMP2_FILE_REG, 0x5f5e1000, 1, 2, 0, 0xffffffff, 0644, 1ull << 32, 0x40}}};
       b->ndmp2_fh_add_unix_path_request_body.paths = {1, paths};
     },
     "00000001 00000001 66000000 00000004 5f5e1000 00000001 00000002 00000000 ffffffff 000001a4 "
     "00000001 00000000 00000000 00000040"},
    {"v2 unix dir", test::proc(xdr_ndmp2_fh_add_unix_dir_request),
     [](ndmp_msg_body* b) {
       static ndmp2_fh_unix_dir dirs[] = {{s("d"), 5, 2}};
       // Name, then 5 and 2, one word each in version 2.
       b->ndmp2_fh_add_unix_dir_request_body.dirs = {1, dirs};
     },
     "00000001 00000001 64000000 00000005 00000002"},
    {"v2 unix node", test::proc(xdr_ndmp2_fh_add_unix_node_request),
     [](ndmp_msg_body* b) {
       // The socket type, then 1 to 6 as single words, 7 and 8 as two words each, and 9 as one
       // word after the stat.
       static ndmp2_fh_unix_node nodes[] = {{{NDMP2_FILE_SOCK, 1, 2, 3, 4, 5, 6, 7, 8}, 9}};
       b->ndmp2_fh_add_unix_node_request_body.nodes = {1, nodes};
     },
     "00000001 00000006 00000001 00000002 00000003 00000004 00000005 00000006 00000000 00000007 "
     "00000000 00000008 00000009"},
    {"v3 add file", test::proc(xdr_ndmp3_fh_add_file_request),
     [](ndmp_msg_body* b) {
       // Assigned in code because the name is a union whose arm depends on fs_type. Each call
       // writes the same values again.
       static ndmp3_file_name names[1];
       names[0].fs_type = NDMP3_FS_UNIX;
       names[0].ndmp3_file_name_u.unix_name = s("f");
       // 1000 appears twice as 0x3e8. After 0x81a4, the 5 takes two words and the 1 takes one.
       static ndmp3_file_stat stats[] = {
           {1, NDMP3_FS_UNIX, NDMP3_FILE_REG, 0x10, 0, 0, 1000, 1000, 0x81a4, 5, 1}};
       // 9 and 0x200 take two words each after the stat list.
       static ndmp3_file files[] = {{{1, names}, {1, stats}, 9, 0x200}};
       b->ndmp3_fh_add_file_request_body.files = {1, files};
     },
     "00000001 00000001 00000000 00000001 66000000 00000001 00000001 00000000 00000004 00000010 "
     "00000000 00000000 000003e8 000003e8 000081a4 00000000 00000005 00000001 00000000 00000009 "
     "00000000 00000200"},
    {"v4 add dir", test::proc(xdr_ndmp4_fh_add_dir_post),
     [](ndmp_msg_body* b) {
       static ndmp4_file_name names[1];
       names[0].fs_type = NDMP4_FS_UNIX;
       names[0].ndmp4_file_name_u.unix_name = s("d");
       // The 64-bit 0x100000002 goes out as 00000001 00000002, then 1 as 00000000 00000001.
       static ndmp4_dir dirs[] = {{{1, names}, 0x100000002ull, 1}};
       b->ndmp4_fh_add_dir_post_body.dirs = {1, dirs};
     },
     "00000001 00000001 00000000 00000001 64000000 00000001 00000002 00000000 00000001"},
    {"v4 add node", test::proc(xdr_ndmp4_fh_add_node_post),
     [](ndmp_msg_body* b) {
       // Mask 7, NT and directory; the seven zero values take eight words, then 2 takes one. The 3
       // and 4 after the stat take two words each.
       static ndmp4_file_stat stats[] = {
           {7, NDMP4_FS_NT, NDMP4_FILE_DIR, 0, 0, 0, 0, 0, 0, 0, 2}};
       static ndmp4_node nodes[] = {{{1, stats}, 3, 4}};
       b->ndmp4_fh_add_node_post_body.nodes = {1, nodes};
     },
     "00000001 00000001 00000007 00000001 00000000 00000000 00000000 00000000 00000000 00000000 "
     "00000000 00000000 00000000 00000002 00000000 00000003 00000000 00000004"},

    // Configuration.
    {"v2 host info", test::proc(xdr_ndmp2_config_get_host_info_reply),
     [](ndmp_msg_body* b) {
       static ndmp2_auth_type types[] = {NDMP2_AUTH_TEXT, NDMP2_AUTH_MD5};
       // Error and four strings; the five-character one needs two words. The auth list ends with
       // TEXT and MD5 as the words 1 and 2.
       b->ndmp2_config_get_host_info_reply_body = {NDMP2_NO_ERR, s("h"), s("Linux"), s("6"), s("1"),
                                                   {2, types}};
     },
     "00000000 00000001 68000000 00000005 4c696e75 78000000 00000001 36000000 00000001 31000000 "
     "00000002 00000001 00000002"},
    {"v2 butype attr request", test::proc(xdr_ndmp2_config_get_butype_attr_request),
     [](ndmp_msg_body* b) { b->ndmp2_config_get_butype_attr_request_body.name = s("dump"); },
     "00000004 64756d70"},
    {"v2 butype attr reply", test::proc(xdr_ndmp2_config_get_butype_attr_reply),
     [](ndmp_msg_body* b) { b->ndmp2_config_get_butype_attr_reply_body = {NDMP2_NO_ERR, 0x3f}; },
     "00000000 0000003f"},
    {"v2 mover type", test::proc(xdr_ndmp2_config_get_mover_type_reply),
     [](ndmp_msg_body* b) {
       static ndmp2_mover_addr_type methods[] = {NDMP2_ADDR_LOCAL, NDMP2_ADDR_TCP};
       // LOCAL and TCP go out as the enum words 0 and 1.
       b->ndmp2_config_get_mover_type_reply_body = {NDMP2_NO_ERR, {2, methods}};
     },
     "00000000 00000002 00000000 00000001"},
    {"v3 connection type", test::proc(xdr_ndmp3_config_get_connection_type_reply),
     [](ndmp_msg_body* b) {
       static ndmp3_addr_type types[] = {NDMP3_ADDR_TCP, NDMP3_ADDR_FC, NDMP3_ADDR_IPC};
       // TCP, FC and IPC go out as 1, 2 and 3.
       b->ndmp3_config_get_connection_type_reply_body = {NDMP3_NO_ERR, {3, types}};
     },
     "00000000 00000003 00000001 00000002 00000003"},
    {"v3 host info", test::proc(xdr_ndmp3_config_get_host_info_reply),
     [](ndmp_msg_body* b) {
       // The error, then four one-character strings.
       b->ndmp3_config_get_host_info_reply_body = {NDMP3_NO_ERR, s("h"), s("o"), s("v"), s("i")};
     },
     "00000000 00000001 68000000 00000001 6f000000 00000001 76000000 00000001 69000000"},
    {"v3 server info", test::proc(xdr_ndmp3_config_get_server_info_reply),
     [](ndmp_msg_body* b) {
       static ndmp3_auth_type types[] = {NDMP3_AUTH_NONE};
       // Three strings, then a list holding one auth type, NONE, as the word 0.
       b->ndmp3_config_get_server_info_reply_body = {NDMP3_NO_ERR, s("v"), s("p"), s("1"),
                                                     {1, types}};
     },
     "00000000 00000001 76000000 00000001 70000000 00000001 31000000 00000001 00000000"},
    {"v4 butype info", test::proc(xdr_ndmp4_config_get_butype_info_reply),
     [](ndmp_msg_body* b) {
       static ndmp4_pval env[] = {{s("a"), s("b")}};
       static ndmp4_butype_info types[] = {{s("dump"), {1, env}, 0x1234}};
       // Name, environment list, then 0x1234 as a single word.
       b->ndmp4_config_get_butype_info_reply_body = {NDMP4_NO_ERR, {1, types}};
     },
     "00000000 00000001 00000004 64756d70 00000001 00000001 61000000 00000001 62000000 00001234"},
    {"v3 fs info", test::proc(xdr_ndmp3_config_get_fs_info_reply),
     [](ndmp_msg_body* b) {
       // The mask 0x18 leads, and "ext4" fills exactly one word. 1<<40 goes out as 00000100
       // 00000000. Eight zero words for four 64-bit zeros and one zero environment count then come
       // before the status text.
       static ndmp3_fs_info fs[] = {{0x18, s("ext4"), s("/v"), s("/d"), 1ull << 40, 0, 0, 0, 0,
                                     {0, nullptr}, s("ok")}};
       b->ndmp3_config_get_fs_info_reply_body = {NDMP3_NO_ERR, {1, fs}};
     },
     "00000000 00000001 00000018 00000004 65787434 00000002 2f760000 00000002 2f640000 00000100 "
     "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
     "00000002 6f6b0000"},
    {"v3 tape info", test::proc(xdr_ndmp3_config_get_tape_info_reply),
     [](ndmp_msg_body* b) {
       static ndmp3_device_capability caps[] = {{s("/dev/n"), 0, {0, nullptr}}};
       // One device of model "m" with one capability: "/dev/n", six characters padded by two, then
       // a zero word and an empty environment.
       static ndmp3_device_info tapes[] = {{s("m"), {1, caps}}};
       b->ndmp3_config_get_tape_info_reply_body = {NDMP3_NO_ERR, {1, tapes}};
     },
     "00000000 00000001 00000001 6d000000 00000001 00000006 2f646576 2f6e0000 00000000 00000000"},
    {"v4 scsi info", test::proc(xdr_ndmp4_config_get_scsi_info_reply),
     [](ndmp_msg_body* b) {
       static ndmp4_pval env[] = {{s("SERIAL"), s("X1")}};
       static ndmp4_device_capability caps[] = {{s("/dev/sg1"), 1, {1, env}}};
       static ndmp4_device_info changers[] = {{s("changer"), {1, caps}}};
       // "changer" has seven characters and one pad byte, "/dev/sg1" has eight and none, and
       // "SERIAL" takes two pad bytes.
       b->ndmp4_config_get_scsi_info_reply_body = {NDMP4_NO_ERR, {1, changers}};
     },
     "00000000 00000001 00000007 6368616e 67657200 00000001 00000008 2f646576 2f736731 00000001 "
     "00000001 00000006 53455249 414c0000 00000002 58310000"},

    // Extension lists: codecs without a table row.
    {"v4 set extension list", test::proc(xdr_ndmp4_config_set_ext_list_request),
     [](ndmp_msg_body* b) {
       static u_short versions[] = {1, 2};
       // Each u_short version takes a whole word.
       static ndmp4_class_list classes[] = {{0x2050, {2, versions}}};
       // The request type has no named body member, so the fill goes through as. The bytes begin
       // with its error word.
       auto& r = as<ndmp4_config_set_ext_list_request>(b);
       r.error = NDMP4_NO_ERR;
       r.ndmp4_accepted_ext = {1, classes};
     },
     "00000000 00000001 00002050 00000002 00000001 00000002"},
    {"v4 get extension list", test::proc(xdr_ndmp4_config_get_ext_list_reply),
     [](ndmp_msg_body* b) {
       static u_short versions[] = {1};
       static ndmp4_class_list classes[] = {{0x2050, {1, versions}}};
       // Error, one class, then that class's list of one version.
       as<ndmp4_config_get_ext_list_reply>(b) = {NDMP4_NO_ERR, {1, classes}};
     },
     "00000000 00000001 00002050 00000001 00000001"},
    {"v4 set extension list reply", test::proc(xdr_ndmp4_config_set_ext_list_reply),
     [](ndmp_msg_body* b) { as<ndmp4_config_set_ext_list_reply>(b).error = NDMP4_EXT_DN_ILLEGAL; },
     "0000001e"},
    {"v4 class version", test::proc(xdr_ndmp4_class_version),
     [](ndmp_msg_body* b) { as<ndmp4_class_version>(b) = {0x2050, 3}; }, "00002050 00000003"},

    // Types that exist beside the ones messages use.
    {"v2 header", test::proc(xdr_ndmp2_header),
     [](ndmp_msg_body* b) {
       // Six header words in field order. CONFIG_GET_BUTYPE_ATTR goes out as 0x101 and
       // ILLEGAL_ARGS as 9.
       as<ndmp2_header>(b) = {7, 0x5f5e1000, NDMP2_MESSAGE_REQUEST, NDMP2_CONFIG_GET_BUTYPE_ATTR, 0,
                              NDMP2_ILLEGAL_ARGS_ERR};
     },
     "00000007 5f5e1000 00000000 00000101 00000000 00000009"},
    {"v4 header", test::proc(xdr_ndmp4_header),
     [](ndmp_msg_body* b) {
       auto& h = as<ndmp4_header>(b);
       h.sequence = 1;
       h.time_stamp = 2;
       h.message_type = NDMP4_MESSAGE_REPLY;
       // TAPE_OPEN goes out as 0x300.
       h.message_code = NDMP4_TAPE_OPEN;
       h.reply_sequence = 1;
       h.error_code = NDMP4_NO_ERR;
     },
     "00000001 00000002 00000001 00000300 00000001 00000000"},
    {"v3 two-word quad", test::proc(xdr__ndmp3_u_quad),
     [](ndmp_msg_body* b) { as<_ndmp3_u_quad>(b) = {1, 2}; }, "00000001 00000002"},
};

// gtest prints a parameter through this, so failures name the case instead of dumping its bytes.
void PrintTo(const Golden_Case& c, std::ostream* os) { *os << c.what; }

// Fills a fresh zeroed body and encodes it through a memory stream or a record stream. It returns
// hex so that mismatches print readably.
std::string filled_bytes(const Golden_Case& c, bool record) {
  Zeroed_Body body;
  c.fill(&body.u);
  auto bytes = record ? test::encode_record(c.codec, &body.u) : test::encode_mem(c.codec, &body.u);
  // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
  // value. The empty string returned on failure then also fails the caller's comparison.
  EXPECT_TRUE(bytes) << c.what;
  return bytes ? hex(*bytes) : "";
}

// Encodes a decoded value again, so that a field lost or misplaced by the
// decoder shows against the hand-written bytes.
std::string reencoded(const Golden_Case& c, ndmp_msg_body* body) {
  auto bytes = test::encode_mem(c.codec, body);
  EXPECT_TRUE(bytes) << c.what;
  return bytes ? hex(*bytes) : "";
}

// An empty fixture that only carries the case parameter.
class Golden : public testing::TestWithParam<Golden_Case> {};

TEST_P(Golden, EncodesToTheBytesWrittenByHand) {
  const Golden_Case& c = GetParam();
  // Both sides are compared as hex, so a mismatch prints digits rather than raw bytes.
  std::string want = unhex(c.wire);
  EXPECT_EQ(filled_bytes(c, false), hex(want));
  // The record stream is held to the same payload: the expected record bytes come from as_record
  // over the hand-written bytes.
  EXPECT_EQ(filled_bytes(c, true), hex(test::as_record(want)));
}

TEST_P(Golden, DecodesBackToTheSameValue) {
  const Golden_Case& c = GetParam();
  std::string want = unhex(c.wire);

  // A zeroed body leaves every pointer null, so the decoder allocates its own strings and arrays.
  Zeroed_Body mem;
  size_t used = 0;
  ASSERT_TRUE(test::decode_mem(c.codec, &mem.u, want, &used));
  // The decoder must consume every byte; a value that decodes correctly but stops early would
  // leave bytes unread.
  EXPECT_EQ(used, want.size());
  EXPECT_EQ(reencoded(c, &mem.u), hex(want));
  // Frees what the decoder allocated before the next body is used.
  xdr_free(c.codec, reinterpret_cast<char*>(&mem.u));

  Zeroed_Body rec;
  // decode_record takes no count of bytes used, so only the re-encoding is checked for the record
  // stream.
  ASSERT_TRUE(test::decode_record(c.codec, &rec.u, test::as_record(want)));
  EXPECT_EQ(reencoded(c, &rec.u), hex(want));
  xdr_free(c.codec, reinterpret_cast<char*>(&rec.u));
}

// Cut anywhere, a body fails to decode and whatever it had built is freed
// (the sanitizer build reports a leak or a double free).
TEST_P(Golden, EveryPrefixFailsAndFreesCleanly) {
  const Golden_Case& c = GetParam();
  std::string want = unhex(c.wire);
  // Every proper prefix, from no bytes up to one byte short of the whole.
  for (size_t len = 0; len < want.size(); len++) {
    std::string cut = want.substr(0, len);
    Zeroed_Body mem;
    EXPECT_FALSE(test::decode_mem(c.codec, &mem.u, cut)) << len << " bytes";
    // Freed even after the failed decode, since the decoder may have allocated before it ran out
    // of bytes.
    xdr_free(c.codec, reinterpret_cast<char*>(&mem.u));
    Zeroed_Body rec;
    EXPECT_FALSE(test::decode_record(c.codec, &rec.u, test::as_record(cut))) << len << " bytes";
    xdr_free(c.codec, reinterpret_cast<char*>(&rec.u));
  }
}

// gtest names allow only letters, digits and underscores, so every other character becomes '_'.
// The appended index keeps apart two descriptions that differ only in replaced characters.
std::string case_name(const testing::TestParamInfo<Golden_Case>& info) {
  std::string name;
  // Cast to unsigned char, because isalnum on a negative char is undefined.
  for (const char* p = info.param.what; *p; p++)
    name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name + "_" + std::to_string(info.index);
}

// Runs each case through all three golden tests.
INSTANTIATE_TEST_SUITE_P(Bodies, Golden, testing::ValuesIn(golden_cases), case_name);

// Discriminants without an arm: nothing is coded either way.
struct Refused_Case {
  const char* what;
  xdrproc_t codec;
  void (*fill)(ndmp_msg_body*);
  // The bytes that must fail to decode. Where words follow the discriminant, they show that the
  // failure comes from the discriminant and not from running out of data.
  const char* wire;
};

// Discriminants with no arm, each forced into its enum by a cast: type 2 for the version 2 mover
// address, type 4 for version 3, RESERVED and 0x1000 for version 4, and out-of-range auth types.
const Refused_Case refused_cases[] = {
    {"v2 mover address type 2", test::proc(xdr_ndmp2_mover_listen_reply),
     [](ndmp_msg_body* b) {
       b->ndmp2_mover_listen_reply_body.mover.addr_type = static_cast<ndmp2_mover_addr_type>(2);
     },
     "00000000 00000002 c0a80001 00002710"},
    {"v3 address type 4", test::proc(xdr_ndmp3_data_connect_request),
     [](ndmp_msg_body* b) {
       b->ndmp3_data_connect_request_body.addr.addr_type = static_cast<ndmp3_addr_type>(4);
     },
     "00000004 00000000"},
    {"v4 address RESERVED", test::proc(xdr_ndmp4_data_connect_request),
     [](ndmp_msg_body* b) { b->ndmp4_data_connect_request_body.addr.addr_type = NDMP4_ADDR_RESERVED; },
     "00000002 00000007"},
    {"v4 address type 0x1000", test::proc(xdr_ndmp4_mover_connect_request),
     [](ndmp_msg_body* b) {
       b->ndmp4_mover_connect_request_body.addr.addr_type = static_cast<ndmp4_addr_type>(0x1000);
     },
     "00000000 00001000"},
    {"v2 auth data type 3", test::proc(xdr_ndmp2_connect_client_auth_request),
     [](ndmp_msg_body* b) {
       b->ndmp2_connect_client_auth_request_body.auth_data.auth_type =
           static_cast<ndmp2_auth_type>(3);
     },
     "00000003 00000000"},
    {"v3 auth attr type -1", test::proc(xdr_ndmp3_config_get_auth_attr_reply),
     [](ndmp_msg_body* b) {
       b->ndmp3_config_get_auth_attr_reply_body.server_attr.auth_type =
           static_cast<ndmp3_auth_type>(-1);
     },
     "00000000 ffffffff"},
    {"v4 auth data type 3", test::proc(xdr_ndmp4_connect_client_auth_request),
     [](ndmp_msg_body* b) {
       b->ndmp4_connect_client_auth_request_body.auth_data.auth_type =
           static_cast<ndmp4_auth_type>(3);
     },
     "00000003 00000000"},
};

TEST(GoldenRefused, DiscriminantWithoutAnArmCodesNothing) {
  for (const Refused_Case& c : refused_cases) {
    SCOPED_TRACE(c.what);
    Zeroed_Body out;
    c.fill(&out.u);
    // Encoding must fail as well, not write the discriminant and stop.
    EXPECT_FALSE(test::encode_mem(c.codec, &out.u));
    Zeroed_Body in;
    // Decoding the same discriminant from bytes must fail.
    EXPECT_FALSE(test::decode_mem(c.codec, &in.u, unhex(c.wire)));
    // Freed after the failed decode, whatever it built.
    xdr_free(c.codec, reinterpret_cast<char*>(&in.u));
  }
}

// A few decoded fields checked by name: the bytes of fixed opaques, every
// entry of a nested list, and values that must not be sign-extended.
TEST(GoldenFields, DecodedValuesLandInTheirFields) {
  Zeroed_Body md5;
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp3_connect_client_auth_request), &md5.u,
                               unhex("00000002 00000004 726f6f74 " DIGEST_HEX)));
  const ndmp3_auth_md5& m = md5.u.ndmp3_connect_client_auth_request_body.auth_data.ndmp3_auth_data_u.auth_md5;
  EXPECT_STREQ(m.auth_id, "root");
  // The digest lands byte for byte, each of the 16 equal to its index.
  for (int i = 0; i < 16; i++) EXPECT_EQ(m.auth_digest[i], i);
  xdr_free(test::proc(xdr_ndmp3_connect_client_auth_request), reinterpret_cast<char*>(&md5.u));

  Zeroed_Body attr;
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp4_config_get_auth_attr_reply), &attr.u,
                               unhex("00000000 00000002 " CHALLENGE_HEX)));
  const auto& challenge = attr.u.ndmp4_config_get_auth_attr_reply_body.server_attr.ndmp4_auth_attr_u.challenge;
  // All 64 challenge bytes must hold their index.
  for (int i = 0; i < 64; i++) EXPECT_EQ(challenge[i], i);

  Zeroed_Body tcp;
  ASSERT_TRUE(test::decode_mem(
      test::proc(xdr_ndmp4_data_connect_request), &tcp.u,
      unhex("00000001 00000002 0a000001 00002710 00000001 00000001 6b000000 00000001 76000000 "
            "0a000002 00002711 00000002 00000001 61000000 00000001 31000000 00000002 62620000 "
            "00000002 32320000")));
  // Every level of the nested list is checked by name: the entry count, each port, each
  // environment count and the strings of the last pair.
  const ndmp4_addr& a = tcp.u.ndmp4_data_connect_request_body.addr;
  ASSERT_EQ(a.addr_type, NDMP4_ADDR_TCP);
  ASSERT_EQ(a.ndmp4_addr_u.tcp_addr.tcp_addr_len, 2u);
  const ndmp4_tcp_addr* entries = a.ndmp4_addr_u.tcp_addr.tcp_addr_val;
  EXPECT_EQ(entries[0].ip_addr, 0x0a000001u);
  EXPECT_EQ(entries[0].port, 10000);
  ASSERT_EQ(entries[0].addr_env.addr_env_len, 1u);
  EXPECT_STREQ(entries[0].addr_env.addr_env_val[0].value, "v");
  EXPECT_EQ(entries[1].port, 10001);
  ASSERT_EQ(entries[1].addr_env.addr_env_len, 2u);
  EXPECT_STREQ(entries[1].addr_env.addr_env_val[1].name, "bb");
  EXPECT_STREQ(entries[1].addr_env.addr_env_val[1].value, "22");
  xdr_free(test::proc(xdr_ndmp4_data_connect_request), reinterpret_cast<char*>(&tcp.u));

  Zeroed_Body name;
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp4_file_name), &name.u,
                               unhex("00000007 00000002 7a7a0000")));
  // A file name is not a named body member, so it is read through a cast.
  const auto& n = *reinterpret_cast<ndmp4_file_name*>(&name.u);
  // The unknown type 7 is kept as it came, and its string is read from the default arm.
  EXPECT_EQ(n.fs_type, 7);
  EXPECT_STREQ(n.ndmp4_file_name_u.other_name, "zz");
  xdr_free(test::proc(xdr_ndmp4_file_name), reinterpret_cast<char*>(&name.u));

  // All-ones words stay 32-bit values in the 64-bit fields, on the inline
  // path of a memory stream and on the word-by-word path of a record.
  const std::string state = unhex(
      "00000040 00000000 00000010 ffffffff 00000003 00010000 00000007 00000001 80000000 ffffffff "
      "ffffffff 00000000");
  for (bool record : {false, true}) {
    Zeroed_Body tape;
    auto codec = test::proc(xdr_ndmp3_tape_get_state_reply);
    ASSERT_TRUE(record ? test::decode_record(codec, &tape.u, test::as_record(state))
                       : test::decode_mem(codec, &tape.u, state));
    const ndmp3_tape_get_state_reply& t = tape.u.ndmp3_tape_get_state_reply_body;
    EXPECT_EQ(t.invalid, 0x40u);
    // A 32-bit field holding all ones must read as 0xffffffff. Space_remain, sent as two all-ones
    // words, must read with all 64 bits set.
    EXPECT_EQ(t.file_num, 0xffffffffu);
    EXPECT_EQ(t.block_size, 0x10000u);
    // High word 1 and low word 0x80000000 must join into 0x180000000 without sign extension of the
    // low word.
    EXPECT_EQ(t.total_space, 0x180000000ull);
    EXPECT_EQ(t.space_remain, ~0ull);
  }

  Zeroed_Body shorts;
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp2_scsi_get_state_reply), &shorts.u,
                               unhex("00000000 ffffffff 00000002 00007fff")));
  // The all-ones word reads back as -1 in a signed short, while 0x7fff, the largest positive
  // short, keeps its value.
  EXPECT_EQ(shorts.u.ndmp2_scsi_get_state_reply_body.target_controller, -1);
  EXPECT_EQ(shorts.u.ndmp2_scsi_get_state_reply_body.target_lun, 0x7fff);

  Zeroed_Body log;
  ASSERT_TRUE(test::decode_mem(test::proc(xdr_ndmp4_log_message_post), &log.u,
                               unhex("00000002 00000011 00000004 6f6f7073 00000001 00000011")));
  // Both associated-message fields land in place: the flag, and the sequence 17.
  EXPECT_EQ(log.u.ndmp4_log_message_post_body.associated_message_valid,
            NDMP4_HAS_ASSOCIATED_MESSAGE);
  EXPECT_EQ(log.u.ndmp4_log_message_post_body.associated_message_sequence, 17u);
  xdr_free(test::proc(xdr_ndmp4_log_message_post), reinterpret_cast<char*>(&log.u));
}

}  // namespace
