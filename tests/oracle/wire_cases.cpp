/*
 * Builds the message conversations the wire oracle test sends: a version-neutral opening, then one
 * run each for protocol versions 3 and 4. Each Wire_Case holds a version, request or reply, the
 * message number, the header error, an optional function that fills the message body, and
 * dissector fields paired with text that one of the field's shown values must equal. Macros write
 * out the cases whose body layout versions 3 and 4 share, pasting the version into union member,
 * type and constant names; the rest are written per version. Bodies point only into static arrays
 * and string literals, so what they point at outlives the filler call and the encoding after it.
 */
#include "wire_cases.h"

#include <arpa/inet.h>

namespace oracle {

namespace {

// The body's string fields are plain char*, so literals pass through this cast; nothing in these
// fillers writes through the result.
char* text(const char* s) { return const_cast<char*>(s); }

// Short names for the message type each case carries.
constexpr auto REQ = NDMP0_MESSAGE_REQUEST;
constexpr auto REP = NDMP0_MESSAGE_REPLY;

// Bodies whose layout versions 3 and 4 share, written once for both.
#define BODY(N, name) b->ndmp##N##_##name##_body

// BODY(3, connect_open_request) pastes to b->ndmp3_connect_open_request_body, so each macro
// reaches the version's own union member. OPEN gives a request asking for version N, checked as
// the text of N, and a reply with no error.
#define OPEN(N)                                                                   \
  {N, REQ, 0x900, 0, [](ndmp_msg_body* b) { BODY(N, connect_open_request).protocol_version = N; }, \
   {{"ndmp.version", #N}}},                                                       \
  {N, REP, 0x900, 0, [](ndmp_msg_body* b) { BODY(N, connect_open_reply).error = NDMP##N##_NO_ERR; }, {}}

// The auth_text pair is the account, then the password. With text authentication the dissector
// must show the type as 1 and both values in clear.
#define CLIENT_AUTH(N)                                                             \
  {N, REQ, 0x901, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     auto& a = BODY(N, connect_client_auth_request).auth_data;                     \
     a.auth_type = NDMP##N##_AUTH_TEXT;                                            \
     a.ndmp##N##_auth_data_u.auth_text = {text("ndmp"), text("secret")};           \
   },                                                                              \
   {{"ndmp.auth_type", "1"}, {"ndmp.auth.id", "ndmp"}, {"ndmp.auth.password", "secret"}}}, \
  {N, REP, 0x901, 0, [](ndmp_msg_body* b) { BODY(N, connect_client_auth_reply).error = NDMP##N##_NO_ERR; }, {}}

// The host info request has no body, so its filler is null and only the reply carries data.
#define HOST_INFO(N)                                                               \
  {N, REQ, 0x100, 0, nullptr, {}},                                                 \
  {N, REP, 0x100, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     auto& r = BODY(N, config_get_host_info_reply);                                \
     r.hostname = text("filer1");                                                  \
     r.os_type = text("NAS-OS");                                                   \
     r.os_vers = text("9.1");                                                      \
     r.hostid = text("0x1234");                                                    \
   },                                                                              \
   {{"ndmp.hostname", "filer1"}, {"ndmp.os.type", "NAS-OS"}, {"ndmp.os.version", "9.1"}, \
    {"ndmp.hostid", "0x1234"}}}

// Only the reply is sent. The list holds text and MD5, and the check looks for "2" among all the
// auth type values shown, so the dissector must read past the first entry.
#define SERVER_INFO(N)                                                             \
  {N, REP, 0x108, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     static ndmp##N##_auth_type types[] = {NDMP##N##_AUTH_TEXT, NDMP##N##_AUTH_MD5}; \
     auto& r = BODY(N, config_get_server_info_reply);                              \
     r.vendor_name = text("Acme");                                                 \
     r.product_name = text("Filer");                                               \
     r.revision_number = text("7");                                                \
     r.auth_type = {2, types};                                                     \
   },                                                                              \
   {{"ndmp.server.vendor", "Acme"}, {"ndmp.server.product", "Filer"},              \
    {"ndmp.server.revision", "7"}, {"ndmp.auth_type", "2"}}}

// total_size is 0x100000000, one past the largest 32-bit value, shown as 4294967296, so a decoder
// reading only 32 bits would not match. avail_size comes to 4294967296 - 12345 = 4294954951. fs[0]
// = {} clears the static entry on each call before filling it.
#define FS_INFO(N, mask)                                                           \
  {N, REP, 0x105, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     static ndmp##N##_pval env[] = {{text("LOCAL"), text("y")}};                   \
     static ndmp##N##_fs_info fs[1];                                               \
     fs[0] = {};                                                                   \
     fs[0].mask = 0;                                                               \
     fs[0].fs_type = text("WAFL");                                                 \
     fs[0].fs_logical_device = text("/vol/vol0");                                  \
     fs[0].fs_physical_device = text("disk0");                                     \
     fs[0].total_size = 0x100000000ull;                                            \
     fs[0].used_size = 12345;                                                      \
     fs[0].avail_size = 0x100000000ull - 12345;                                    \
     fs[0].total_inodes = 1000;                                                    \
     fs[0].used_inodes = 10;                                                       \
     fs[0].fs_env = {1, env};                                                      \
     fs[0].fs_status = text("online");                                             \
     BODY(N, config_get_fs_info_reply).fs_info = {1, fs};                          \
   },                                                                              \
   {{"ndmp.fs.logical_device", "/vol/vol0"}, {"ndmp.fs.total_size", "4294967296"}, \
    {"ndmp.fs.used_size", "12345"}, {"ndmp.fs.env.name", "LOCAL"},                 \
    {"ndmp.fs.status", "online"}}}

// The attributes 0x1e must show as zero-padded hex "0x0000001e". "LEVEL" is the second of two env
// pairs, so the dissector must walk the whole list.
#define BUTYPE_INFO(N)                                                             \
  {N, REP, 0x104, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     static ndmp##N##_pval env[] = {{text("HIST"), text("y")}, {text("LEVEL"), text("0")}}; \
     static ndmp##N##_butype_info bu[] = {{text("dump"), {2, env}, 0x1e}};         \
     BODY(N, config_get_butype_info_reply).butype_info = {1, bu};                  \
   },                                                                              \
   {{"ndmp.butype.name", "dump"}, {"ndmp.butype.env.name", "LEVEL"},               \
    {"ndmp.butype.env.value", "0"}, {"ndmp.butype.attr", "0x0000001e"}}}

// The read-write open mode is expected to show as 1.
#define TAPE_OPEN(N)                                                               \
  {N, REQ, 0x300, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     BODY(N, tape_open_request).device = text("/tmp/job/image.json");              \
     BODY(N, tape_open_request).mode = NDMP##N##_TAPE_RDWR_MODE;                   \
   },                                                                              \
   {{"ndmp.tape.device", "/tmp/job/image.json"}, {"ndmp.tape.open_mode", "1"}}}

// total_space and space_remain are all ones in 64 bits; only file number, block size and block
// number are checked.
#define TAPE_STATE(N, mask)                                                        \
  {N, REP, 0x302, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     auto& r = BODY(N, tape_get_state_reply);                                      \
     r.mask = 0x30;                                                                \
     r.flags = 0;                                                                  \
     r.file_num = 3;                                                               \
     r.soft_errors = 0;                                                            \
     r.block_size = 65536;                                                         \
     r.blockno = 77;                                                               \
     r.total_space = 0xFFFFFFFFFFFFFFFFull;                                        \
     r.space_remain = 0xFFFFFFFFFFFFFFFFull;                                       \
   },                                                                              \
   {{"ndmp.tape.status.file_num", "3"}, {"ndmp.tape.status.block_size", "65536"},  \
    {"ndmp.tape.status.block_no", "77"}}}

// The mover mode shows in hex, "0x00000000", and the TCP address type as 1.
#define MOVER_LISTEN_REQUEST(N)                                                    \
  {N, REQ, 0xa01, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     BODY(N, mover_listen_request).mode = NDMP##N##_MOVER_MODE_READ;               \
     BODY(N, mover_listen_request).addr_type = NDMP##N##_ADDR_TCP;                 \
   },                                                                              \
   {{"ndmp.mover.mode", "0x00000000"}, {"ndmp.addr_type", "1"}}}

// Two requests. The first sets a window of 0x7FFFFFFFFFFFFFFF, the largest signed 64-bit value,
// shown as 9223372036854775807; the second sets a record size of 10240.
#define WINDOW_AND_RECORD(N)                                                       \
  {N, REQ, 0xa05, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     BODY(N, mover_set_window_request).offset = 0;                                 \
     BODY(N, mover_set_window_request).length = 0x7FFFFFFFFFFFFFFFull;             \
   },                                                                              \
   {{"ndmp.window.length", "9223372036854775807"}}},                               \
  {N, REQ, 0xa08, 0, [](ndmp_msg_body* b) { BODY(N, mover_set_record_size_request).len = 10240; }, \
   {{"ndmp.record.size", "10240"}}}

// The second argument replaces the field token after BODY, naming the body field that holds the
// backup type: bu_type for version 3, butype_name for version 4. The checks look for the first env
// pair, FILESYSTEM with its value.
#define START_BACKUP(N, bu)                                                          \
  {N, REQ, 0x401, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     static ndmp##N##_pval env[] = {{text("FILESYSTEM"), text("/vol/vol0")},       \
                                    {text("LEVEL"), text("1")}};                   \
     BODY(N, data_start_backup_request).bu = text("dump");                             \
     BODY(N, data_start_backup_request).env = {2, env};                            \
   },                                                                              \
   {{"ndmp.butype.name", "dump"}, {"ndmp.butype.env.name", "FILESYSTEM"},          \
    {"ndmp.butype.env.value", "/vol/vol0"}}}

// extra completes the union member name: log_message_request for version 3, log_message_post for
// version 4.
#define LOG_MESSAGE(N, extra)                                                      \
  {N, REQ, 0x603, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     auto& m = BODY(N, log_message_##extra);                                       \
     m.log_type = NDMP##N##_LOG_NORMAL;                                            \
     m.message_id = 42;                                                            \
     m.entry = text("backup of /vol/vol0 started");                                \
   },                                                                              \
   {{"ndmp.log.message.id", "42"}, {"ndmp.log.message", "backup of /vol/vol0 started"}}}

// kind picks the request or post body, as for LOG_MESSAGE. The node 0x100000002 has 1 in the high
// 32 bits and 2 in the low, so it must show as 4294967298 whole.
#define FH_ADD_DIR(N, kind)                                                        \
  {N, REQ, 0x704, 0,                                                               \
   [](ndmp_msg_body* b) {                                                          \
     static ndmp##N##_file_name names[1];                                          \
     names[0].fs_type = NDMP##N##_FS_UNIX;                                         \
     names[0].ndmp##N##_file_name_u.unix_name = text("etc");                       \
     static ndmp##N##_dir dirs[1];                                                 \
     dirs[0].names = {1, names};                                                   \
     dirs[0].node = 0x100000002ull;                                                \
     dirs[0].parent = 2;                                                           \
     BODY(N, fh_add_dir_##kind).dirs = {1, dirs};                                  \
   },                                                                              \
   {{"ndmp.file.node", "4294967298"}, {"ndmp.file.parent", "2"}}}

// A close request with no body.
#define CLOSE(N) {N, REQ, 0x902, 0, nullptr, {}}

// Version 3 messages in the order sent. In the oracle test, each reply's reply_sequence is that of
// the message just before it, whatever that message is.
std::vector<Wire_Case> version3() {
  return {
      OPEN(3),
      CLIENT_AUTH(3),
      HOST_INFO(3),
      SERVER_INFO(3),
      FS_INFO(3, invalid),
      BUTYPE_INFO(3),
      TAPE_OPEN(3),
      TAPE_STATE(3, invalid),
      MOVER_LISTEN_REQUEST(3),
      {3, REP, 0xa01, 0,
       [](ndmp_msg_body* b) {
         auto& a = b->ndmp3_mover_listen_reply_body.data_connection_addr;
         a.addr_type = NDMP3_ADDR_TCP;
         // inet_addr gives network byte order, and ntohl turns it into the host-order number the
         // address field holds. The dissector must show the dotted address back, with port 40001.
         a.ndmp3_addr_u.tcp_addr = {ntohl(inet_addr("192.0.2.7")), 40001};
       },
       {{"ndmp.addr.ip", "192.0.2.7"}, {"ndmp.addr.tcp_port", "40001"}}},
      {3, REP, 0xa00, 0,
       [](ndmp_msg_body* b) {
         // Record 5 of 10240 bytes gives 51200 bytes written. The window 0x100000000 must read
         // 4294967296, the paused state 3 and the pause reason 5.
         auto& r = b->ndmp3_mover_get_state_reply_body;
         r.state = NDMP3_MOVER_STATE_PAUSED;
         r.pause_reason = NDMP3_MOVER_PAUSE_EOW;
         r.record_size = 10240;
         r.record_num = 5;
         r.data_written = 51200;
         r.window_length = 0x100000000ull;
         // A local address carries no union payload, so nothing more is set.
         r.data_connection_addr.addr_type = NDMP3_ADDR_LOCAL;
       },
       {{"ndmp.mover.state", "3"}, {"ndmp.mover.pause", "5"}, {"ndmp.record.num", "5"},
        {"ndmp.data.written", "51200"}, {"ndmp.window.length", "4294967296"}}},
      WINDOW_AND_RECORD(3),
      {3, REQ, 0x40a, 0,
       [](ndmp_msg_body* b) {
         auto& a = b->ndmp3_data_connect_request_body.addr;
         a.addr_type = NDMP3_ADDR_TCP;
         a.ndmp3_addr_u.tcp_addr = {ntohl(inet_addr("10.1.2.3")), 10001};
       },
       {{"ndmp.addr.ip", "10.1.2.3"}, {"ndmp.addr.tcp_port", "10001"}}},
      START_BACKUP(3, bu_type),
      {3, REP, 0x400, 0,
       [](ndmp_msg_body* b) {
         auto& r = b->ndmp3_data_get_state_reply_body;
         r.invalid = 0x3;
         r.operation = NDMP3_DATA_OP_BACKUP;
         r.state = NDMP3_DATA_STATE_ACTIVE;
         // 0x123456789 reads 4886718345, a value over 32 bits. est_time_remain 600 is expected in
         // the dissector's nine-decimal form "600.000000000".
         r.bytes_processed = 0x123456789ull;
         r.est_time_remain = 600;
         r.data_connection_addr.addr_type = NDMP3_ADDR_LOCAL;
         r.read_length = 0x10;
       },
       {{"ndmp.bu.operation", "1"}, {"ndmp.data.state", "1"},
        {"ndmp.data.bytes_processed", "4886718345"}, {"ndmp.data.est_time_remain", "600.000000000"}}},
      {3, REQ, 0x501, 0,
       [](ndmp_msg_body* b) {
         // No body fields are checked here, only the message number, type, error and the absence
         // of a malformed frame.
         b->ndmp3_notify_data_halted_request_body.reason = NDMP3_DATA_HALT_SUCCESSFUL;
         b->ndmp3_notify_data_halted_request_body.text_reason = text("done");
       },
       {}},
      {3, REQ, 0x504, 0,
       [](ndmp_msg_body* b) {
         b->ndmp3_notify_mover_paused_request_body.reason = NDMP3_MOVER_PAUSE_EOW;
         // 0x200000000 is 8589934592, again above 32 bits; pause reason EOW is expected to show as
         // 5.
         b->ndmp3_notify_mover_paused_request_body.seek_position = 0x200000000ull;
       },
       {{"ndmp.mover.pause", "5"}, {"ndmp.seek.position", "8589934592"}}},
      LOG_MESSAGE(3, request),
      {3, REQ, 0x602, 0,
       [](ndmp_msg_body* b) {
         b->ndmp3_log_file_request_body.name = text("/vol/vol0/etc/passwd");
         b->ndmp3_log_file_request_body.error = NDMP3_NO_ERR;
       },
       {{"ndmp.file", "/vol/vol0/etc/passwd"}}},
      {3, REQ, 0x703, 0,
       [](ndmp_msg_body* b) {
         // Two names for one file, a Unix name and an NT pair, so the list decoder must handle
         // both union arms; the check finds "1" among the fs_type values shown.
         static ndmp3_file_name names[2];
         names[0].fs_type = NDMP3_FS_UNIX;
         names[0].ndmp3_file_name_u.unix_name = text("passwd");
         names[1].fs_type = NDMP3_FS_NT;
         names[1].ndmp3_file_name_u.nt_name = {text("PASSWD"), text("PASSWD~1")};
         static ndmp3_file_stat stats[1];
         stats[0] = {};
         stats[0].ftype = NDMP3_FILE_REG;
         stats[0].mtime = 1700000000;
         // 0x100000001 is 4294967297, with 1 in both 32-bit halves.
         stats[0].size = 0x100000001ull;
         stats[0].links = 1;
         static ndmp3_file files[1];
         files[0].names = {2, names};
         files[0].stats = {1, stats};
         files[0].node = 77;
         // 0x300000000 is 12884901888.
         files[0].fh_info = 0x300000000ull;
         b->ndmp3_fh_add_file_request_body.files = {1, files};
       },
       {{"ndmp.file.fs_type", "1"}, {"ndmp.file.node", "77"}, {"ndmp.file.size", "4294967297"},
        {"ndmp.file.links", "1"},
        {"ndmp.file.fh_info", "12884901888"}}},
      FH_ADD_DIR(3, request),
      CLOSE(3),
  };
}

// Version 4 runs through the same steps, with list-valued TCP addresses and post bodies where
// version 3 used requests.
std::vector<Wire_Case> version4() {
  return {
      OPEN(4),
      CLIENT_AUTH(4),
      HOST_INFO(4),
      SERVER_INFO(4),
      FS_INFO(4, unsupported),
      BUTYPE_INFO(4),
      TAPE_OPEN(4),
      TAPE_STATE(4, unsupported),
      {4, REQ, 0xa05, 0,
       [](ndmp_msg_body* b) {
         b->ndmp4_mover_set_window_request_body.offset = 0;
         // All ones, the largest unsigned 64-bit value, must read 18446744073709551615, past the
         // signed limit version 3 checks.
         b->ndmp4_mover_set_window_request_body.length = 0xFFFFFFFFFFFFFFFFull;
       },
       {{"ndmp.window.length", "18446744073709551615"}}},
      MOVER_LISTEN_REQUEST(4),
      {4, REP, 0xa01, 0,
       [](ndmp_msg_body* b) {
         // Two TCP addresses, each with its own env list. The checks need both addresses, the
         // second port and the second list's "MTU" pair, so the dissector must decode the whole
         // nested list.
         static ndmp4_pval env0[] = {{text("IF"), text("e0a")}};
         static ndmp4_pval env1[] = {{text("IF"), text("e0b")}, {text("MTU"), text("9000")}};
         static ndmp4_tcp_addr tcp[2];
         tcp[0] = {ntohl(inet_addr("192.0.2.7")), 40001, {1, env0}};
         tcp[1] = {ntohl(inet_addr("198.51.100.9")), 40002, {2, env1}};
         auto& a = b->ndmp4_mover_listen_reply_body.connect_addr;
         a.addr_type = NDMP4_ADDR_TCP;
         a.ndmp4_addr_u.tcp_addr = {2, tcp};
       },
       {{"ndmp.addr.ip", "192.0.2.7"}, {"ndmp.addr.ip", "198.51.100.9"},
        {"ndmp.addr.tcp_port", "40002"}, {"ndmp.tcp.env.name", "MTU"},
        {"ndmp.tcp.env.value", "9000"}}},
      {4, REP, 0xa00, 0,
       [](ndmp_msg_body* b) {
         auto& r = b->ndmp4_mover_get_state_reply_body;
         r.mode = NDMP4_MOVER_MODE_READ;
         r.state = NDMP4_MOVER_STATE_ACTIVE;
         r.record_size = 10240;
         r.record_num = 9;
         // 92160 is 9 records of 10240 bytes; only state and record number are checked.
         r.bytes_moved = 92160;
         r.window_length = 0xFFFFFFFFFFFFFFFFull;
         r.data_connection_addr.addr_type = NDMP4_ADDR_LOCAL;
       },
       {{"ndmp.mover.state", "2"}, {"ndmp.record.num", "9"}}},
      {4, REQ, 0xa08, 0,
       [](ndmp_msg_body* b) { b->ndmp4_mover_set_record_size_request_body.len = 10240; },
       {{"ndmp.record.size", "10240"}}},
      {4, REQ, 0x40a, 0,
       [](ndmp_msg_body* b) {
         static ndmp4_tcp_addr tcp[1];
         // An address with an empty env list: count zero and a null pointer.
         tcp[0] = {ntohl(inet_addr("10.1.2.3")), 10001, {0, nullptr}};
         auto& a = b->ndmp4_data_connect_request_body.addr;
         a.addr_type = NDMP4_ADDR_TCP;
         a.ndmp4_addr_u.tcp_addr = {1, tcp};
       },
       {{"ndmp.addr.ip", "10.1.2.3"}, {"ndmp.addr.tcp_port", "10001"}}},
      START_BACKUP(4, butype_name),
      {4, REP, 0x400, 0,
       [](ndmp_msg_body* b) {
         auto& r = b->ndmp4_data_get_state_reply_body;
         r.operation = NDMP4_DATA_OP_BACKUP;
         r.state = NDMP4_DATA_STATE_ACTIVE;
         r.bytes_processed = 0x123456789ull;
         // Same values as the version 3 reply, which also sets an invalid mask; the checks are the
         // same.
         r.est_time_remain = 600;
         r.data_connection_addr.addr_type = NDMP4_ADDR_LOCAL;
         r.read_length = 0x10;
       },
       {{"ndmp.bu.operation", "1"}, {"ndmp.data.state", "1"},
        {"ndmp.data.bytes_processed", "4886718345"}, {"ndmp.data.est_time_remain", "600.000000000"}}},
      {4, REQ, 0x503, 0,
       [](ndmp_msg_body* b) {
         // Only the header is checked here.
         b->ndmp4_notify_mover_halted_post_body.reason = NDMP4_MOVER_HALT_CONNECT_CLOSED;
       },
       {}},
      {4, REQ, 0x504, 0,
       [](ndmp_msg_body* b) {
         // Pause reason EOM must show as 1, where version 3's EOW showed as 5.
         b->ndmp4_notify_mover_paused_post_body.reason = NDMP4_MOVER_PAUSE_EOM;
         b->ndmp4_notify_mover_paused_post_body.seek_position = 0x200000000ull;
       },
       {{"ndmp.mover.pause", "1"}, {"ndmp.seek.position", "8589934592"}}},
      LOG_MESSAGE(4, post),
      {4, REQ, 0x705, 0,
       [](ndmp_msg_body* b) {
         static ndmp4_file_stat stats[1];
         stats[0] = {};
         stats[0].ftype = NDMP4_FILE_DIR;
         stats[0].size = 4096;
         static ndmp4_node nodes[1];
         nodes[0].stats = {1, stats};
         // Same 64-bit node value as the directory case, 4294967298, with fh_info 99.
         nodes[0].node = 0x100000002ull;
         nodes[0].fh_info = 99;
         b->ndmp4_fh_add_node_post_body.nodes = {1, nodes};
       },
       {{"ndmp.file.node", "4294967298"}, {"ndmp.file.fh_info", "99"}}},
      FH_ADD_DIR(4, post),
      CLOSE(4),
  };
}

}  // namespace

// Three conversations, each sent over a connection of its own by the oracle test: a version-0
// exchange that opens version 4, notifies the connection and closes, then the two version runs.
std::vector<std::vector<Wire_Case>> wire_conversations() {
  std::vector<Wire_Case> neutral = {
      {0, REQ, 0x900, 0,
       [](ndmp_msg_body* b) { b->ndmp0_connect_open_request_body.protocol_version = 4; },
       {{"ndmp.version", "4"}}},
      {0, REP, 0x900, 0, [](ndmp_msg_body* b) { b->ndmp0_connect_open_reply_body.error = NDMP0_NO_ERR; },
       {}},
      {0, REQ, 0x502, 0,
       [](ndmp_msg_body* b) {
         // The notify message carries version 4 and the reason text "Hello", both checked.
         auto& n = b->ndmp0_notify_connected_request_body;
         n.reason = NDMP0_CONNECTED;
         n.protocol_version = 4;
         n.text_reason = text("Hello");
       },
       {{"ndmp.version", "4"}, {"ndmp.connected.reason", "Hello"}}},
      {0, REQ, 0x902, 0, nullptr, {}},
  };
  // The oracle test matches frames to messages in this order, so it must match the order of
  // sending.
  return {neutral, version3(), version4()};
}

}  // namespace oracle
