// Snoop lines of hand-built messages against the texts they must give:
// header lines, bodies with arrays and nested lists, addresses, markers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pp_lines.h"
#include "support/zeroed_body.h"

namespace {

using test::print_body;
using test::print_line;
using test::Printed;
using test::Side;
using test::str;

// One header case: the wire version handed to the printer, the header, the exact line expected and
// the return expected. The rows show 1 for a plain line, 0 when a reply carries an error and -1
// for an invalid message type.
struct Header_Case {
  const char* what;
  int vers;
  ndmp0_header header;
  const char* line;
  int result;
};

// The header is zero-filled first, so fields not passed stay 0. Plain ints are cast to the enums
// so that out-of-range values (message type 5, error 24) can be stored and the printer's
// unnamed-value output checked.
ndmp0_header header(int type, int message, u_long sequence, u_long reply_sequence, int error) {
  ndmp0_header h{};
  h.sequence = sequence;
  h.message_type = static_cast<ndmp0_header_message_type>(type);
  h.message = static_cast<ndmp0_message>(message);
  h.reply_sequence = reply_sequence;
  h.error = static_cast<ndmp0_error>(error);
  return h;
}

// Values without a name print as ?0x..? in hex, so error 24 gives ?0x18?. For version 9 the line
// gets a V9? prefix and names follow version 0, so 0x300, named for version 3 above, prints as
// ?0x300? there.
const Header_Case header_cases[] = {
    {"request", 4, header(0, 0xa09, 42, 0, 0), "C NDMP4_MOVER_CONNECT 42", 1},
    {"reply", 2, header(1, 0xa00, 9, 8, 0), "R NDMP2_MOVER_GET_STATE 8 (9)", 1},
    {"reply with error", 3, header(1, 0x300, 12, 7, 9),
     "R NDMP3_TAPE_OPEN 7 (12) NDMP3_ILLEGAL_ARGS_ERR", 0},
    {"reply with unnamed error", 4, header(1, 0x302, 5, 4, 24),
     "R NDMP4_TAPE_GET_STATE 4 (5) ?0x18?", 0},
    {"version 0", 0, header(0, 0x900, 1, 0, 0), "C NDMP0_CONNECT_OPEN 1", 1},
    {"unknown message", 3, header(0, 0x777, 3, 0, 0), "C ?0x777? 3", 1},
    {"message type 5", 3, header(5, 0x300, 1, 0, 0), "??? INVALID MESSAGE TYPE", -1},
    {"version 9", 9, header(0, 0x900, 3, 0, 0), "V9? C NDMP0_CONNECT_OPEN 3", 1},
    {"version 9 reply with error", 9, header(1, 0x300, 6, 5, 1),
     "V9? R ?0x300? 5 (6) NDMP0_NOT_SUPPORTED_ERR", 0},
};

// Each case is printed into a fresh, uninitialised buffer, so the printer must write the whole
// terminated line itself for EXPECT_STREQ to pass.
TEST(SnoopHeader, Lines) {
  for (const Header_Case& c : header_cases) {
    char buf[NDMP_PP_LINE_SIZE];
    EXPECT_EQ(ndmp_pp_header(c.vers, &c.header, buf), c.result) << c.what;
    EXPECT_STREQ(buf, c.line) << c.what;
  }
}

// Bodies that the golden cases print. Each builds its body on the stack
// and prints it whole.
Printed v2_start_backup() {
  // The env array lives on this stack frame, and print_body runs before the return, so the
  // pointers in r are still valid while printed. The expected count of 4 is one summary line plus
  // one line per env entry.
  ndmp2_pval env[] = {
      {str("FILESYSTEM"), str("/vol/a")}, {str("LEVEL"), str("0")}, {str("HIST"), str("y")}};
  ndmp2_data_start_backup_request r{};
  r.mover.addr_type = NDMP2_ADDR_TCP;
  // TCP addresses print the address in bare hex and the port in decimal, giving (7f000001,10000).
  r.mover.ndmp2_mover_addr_u.addr = {0x7f000001, 10000};
  r.bu_type = str("dump");
  // The count must match the array length, since the printer reads env entries up to this count.
  r.env = {3, env};
  return print_body(Side::request, 2, 0x401, &r);
}

// The arrays are static because the request is returned by value and printed after this function
// returns, here and in SingleLines; stack arrays would leave the returned pointers dangling.
ndmp3_data_start_recover_request v3_recover_body() {
  static ndmp3_pval env[] = {{str("FILESYSTEM"), str("/vol/a")}};
  // Each name prints four lines, so the body has 1 summary + 1 env + 2*4 = 10 lines. Empty strings
  // print as '' and not as null.
  static ndmp3_name names[] = {
      {str("/etc"), str("/restore"), str("etc2"), str(""), 5, 77},
      {str("/home/x"), str("/restore"), str(""), str("o"), 6, 88},
  };
  ndmp3_data_start_recover_request r{};
  r.env = {1, env};
  r.nlist = {2, names};
  r.bu_type = str("dump");
  return r;
}

Printed v3_start_recover() {
  ndmp3_data_start_recover_request r = v3_recover_body();
  return print_body(Side::request, 3, 0x402, &r);
}

// Version 4 prints four lines per name as in version 3, with destination_path and name labels: 1 +
// 1 + 4 = 6 lines.
Printed v4_start_recover() {
  ndmp4_pval env[] = {{str("TYPE"), str("tar")}};
  ndmp4_name names[] = {{str("/a"), str("/r"), str("b"), str("c"), 1, 2}};
  ndmp4_data_start_recover_request r{};
  r.env = {1, env};
  r.nlist = {1, names};
  r.butype_name = str("tar");
  return print_body(Side::request, 4, 0x40b, &r);
}

// Two files: the first has one name and one stat, the second two names and no stats. The summary
// therefore totals n_names=3 n_stats=1, and the count is 1 + (1+1+1) + (1+2) = 7.
Printed v3_fh_add_file() {
  ndmp3_file_name first_names[1]{};
  first_names[0].fs_type = NDMP3_FS_UNIX;
  first_names[0].ndmp3_file_name_u.unix_name = str("a.txt");
  ndmp3_file_stat first_stats[1]{};
  first_stats[0].fs_type = NDMP3_FS_UNIX;
  first_stats[0].ftype = NDMP3_FILE_REG;
  first_stats[0].size = 4096;
  ndmp3_file_name second_names[2]{};
  second_names[0].fs_type = NDMP3_FS_NT;
  second_names[0].ndmp3_file_name_u.nt_name = {str("Long Name"), str("LONGNA~1")};
  second_names[1].fs_type = NDMP3_FS_OTHER;
  second_names[1].ndmp3_file_name_u.other_name = str("other");
  ndmp3_file files[2]{};
  files[0].names = {1, first_names};
  files[0].stats = {1, first_stats};
  files[0].node = 11;
  files[0].fh_info = 100;
  files[1].names = {2, second_names};
  files[1].node = 12;
  // UINT64_MAX prints as fhinfo=-1, so the printer shows this field as a signed value.
  files[1].fh_info = UINT64_MAX;
  ndmp3_fh_add_file_request r{};
  r.files = {2, files};
  return print_body(Side::request, 3, 0x703, &r);
}

// The second directory has no names and prints only its header line, giving 1 + (1+1) + 1 = 4
// lines.
Printed v4_fh_add_dir() {
  ndmp4_file_name names[1]{};
  names[0].fs_type = NDMP4_FS_UNIX;
  names[0].ndmp4_file_name_u.unix_name = str("etc");
  ndmp4_dir dirs[2]{};
  dirs[0].names = {1, names};
  dirs[0].node = 2;
  dirs[0].parent = 1;
  dirs[1].node = 3;
  dirs[1].parent = 2;
  ndmp4_fh_add_dir_post r{};
  r.dirs = {2, dirs};
  return print_body(Side::request, 4, 0x704, &r);
}

Printed v4_fh_add_node() {
  ndmp4_file_stat stats[2]{};
  stats[0].fs_type = NDMP4_FS_NT;
  stats[0].ftype = NDMP4_FILE_DIR;
  // The enum values 9 and 12 are out of range, so they check that unnamed fs_type and ftype print
  // as ?0x9? and ?0xc?.
  stats[1].fs_type = static_cast<ndmp4_fs_type>(9);
  stats[1].ftype = static_cast<ndmp4_file_type>(12);
  stats[1].size = 1;
  ndmp4_node nodes[1]{};
  nodes[0].stats = {2, stats};
  nodes[0].node = 40;
  nodes[0].fh_info = 41;
  ndmp4_fh_add_node_post r{};
  r.nodes = {1, nodes};
  return print_body(Side::request, 4, 0x705, &r);
}

// Version 2 paths print as one line per path: the type, the size right-aligned in a fixed field,
// the name, and fh_info in brackets.
Printed v2_fh_add_unix_path() {
  ndmp2_fh_unix_path paths[1]{};
  paths[0].name = str("/etc/passwd");
  paths[0].fstat.ftype = NDMP2_FILE_REG;
  paths[0].fstat.size = 4096;
  paths[0].fstat.fh_info = 9;
  ndmp2_fh_add_unix_path_request r{};
  r.paths = {1, paths};
  return print_body(Side::request, 2, 0x700, &r);
}

Printed v2_fh_add_unix_dir() {
  // The aggregate order is name, node, parent, but the line prints node and parent before the
  // name: "[0] 2 1 etc".
  ndmp2_fh_unix_dir dirs[1] = {{str("etc"), 2, 1}};
  ndmp2_fh_add_unix_dir_request r{};
  r.dirs = {1, dirs};
  return print_body(Side::request, 2, 0x701, &r);
}

Printed v2_fh_add_unix_node() {
  ndmp2_fh_unix_node nodes[1]{};
  nodes[0].fstat.ftype = NDMP2_FILE_DIR;
  nodes[0].fstat.size = 12;
  // fh_info of UINT64_MAX prints as [-1].
  nodes[0].fstat.fh_info = UINT64_MAX;
  nodes[0].node = 2;
  ndmp2_fh_add_unix_node_request r{};
  r.nodes = {1, nodes};
  return print_body(Side::request, 2, 0x702, &r);
}

// Both addresses of the list go on one line as #0(...) #1(...). The first has an empty env with a
// null pointer and adds nothing; the second appends its pairs as k=v.
Printed v4_mover_connect_tcp() {
  ndmp4_pval env[] = {{str("k"), str("v")}, {str("x"), str("y")}};
  ndmp4_tcp_addr list[2] = {{0x0a000001, 10000, {0, nullptr}}, {0x7f000001, 20000, {2, env}}};
  ndmp4_mover_connect_request r{};
  r.mode = NDMP4_MOVER_MODE_READ;
  r.addr.addr_type = NDMP4_ADDR_TCP;
  r.addr.ndmp4_addr_u.tcp_addr = {2, list};
  return print_body(Side::request, 4, 0xa09, &r);
}

// A local address carries no data, so only the type name is printed.
Printed v4_data_connect_local() {
  ndmp4_data_connect_request r{};
  r.addr.addr_type = NDMP4_ADDR_LOCAL;
  return print_body(Side::request, 4, 0x40a, &r);
}

Printed v3_data_connect_tcp() {
  ndmp3_data_connect_request r{};
  r.addr.addr_type = NDMP3_ADDR_TCP;
  r.addr.ndmp3_addr_u.tcp_addr = {0xc0a80001, 10000};
  return print_body(Side::request, 3, 0x40a, &r);
}

// Shared builder for client-auth requests of any version. The int type is cast to that version's
// auth enum, fill sets the matching union arm, and the body is printed as request 0x901.
template <int vers, class Request, class Auth>
Printed client_auth(int type, Auth fill) {
  Request r{};
  r.auth_data.auth_type = static_cast<decltype(r.auth_data.auth_type)>(type);
  fill(r.auth_data);
  return print_body(Side::request, vers, 0x901, &r);
}

Printed v2_auth_text() {
  return client_auth<2, ndmp2_connect_client_auth_request>(1, [](ndmp2_auth_data& a) {
    // The expected line shows only auth_type and auth_id; the second text field never appears in
    // the output.
    a.ndmp2_auth_data_u.auth_text = {str("ndmp"), str("secret")};
  });
}

Printed v4_auth_md5() {
  return client_auth<4, ndmp4_connect_client_auth_request>(2, [](ndmp4_auth_data& a) {
    a.ndmp4_auth_data_u.auth_md5.auth_id = str("root");
    // The digest bytes set here do not appear in the expected line either.
    memset(a.ndmp4_auth_data_u.auth_md5.auth_digest, 0xab, 16);
  });
}

Printed v3_auth_none() {
  return client_auth<3, ndmp3_connect_client_auth_request>(0, [](ndmp3_auth_data&) {});
}

Printed v3_auth_unknown() {
  return client_auth<3, ndmp3_connect_client_auth_request>(7, [](ndmp3_auth_data&) {});
}

Printed v3_execute_cdb() {
  // The CDB bytes are dumped as two-digit hex on the second line: cmd[6]={ 12 00 00 00 60 00 }.
  char cdb[] = {0x12, 0, 0, 0, 0x60, 0};
  ndmp3_execute_cdb_request r{};
  r.flags = 1;
  r.timeout = 30000;
  r.datain_len = 96;
  r.cdb = {6, cdb};
  return print_body(Side::request, 3, 0x206, &r);
}

// status prints as two hex digits (02). datain is reported only by its length of 10, while the
// ext_sense bytes are dumped in full.
Printed v4_execute_cdb_reply() {
  char sense[] = {0x70, 0, 0x05};
  char datain[10] = {};
  ndmp4_execute_cdb_reply r{};
  r.status = 2;
  r.dataout_len = 0;
  r.datain = {10, datain};
  r.ext_sense = {3, sense};
  return print_body(Side::reply, 4, 0x307, &r);
}

Printed v2_host_info() {
  // The auth types array prints on the third line as a bracketed count followed by each name.
  ndmp2_auth_type auths[] = {NDMP2_AUTH_TEXT, NDMP2_AUTH_MD5};
  ndmp2_config_get_host_info_reply r{};
  r.hostname = str("filer1");
  r.os_type = str("ONTAP");
  r.os_vers = str("9.1");
  r.hostid = str("0x1234");
  r.auth_type = {2, auths};
  return print_body(Side::reply, 2, 0x100, &r);
}

Printed v3_connection_type() {
  ndmp3_addr_type types[] = {NDMP3_ADDR_LOCAL, NDMP3_ADDR_TCP};
  ndmp3_config_get_connection_type_reply r{};
  r.addr_types = {2, types};
  return print_body(Side::reply, 3, 0x102, &r);
}

Printed v3_tape_get_state() {
  ndmp3_tape_get_state_reply r{};
  r.invalid = 3;
  r.flags = 0x10;
  r.file_num = 2;
  r.block_size = 512;
  r.blockno = 9;
  r.total_space = 1000;
  // space_remain of UINT64_MAX prints as -1. soft_errors stays 0 and still gets its own field in
  // the output.
  r.space_remain = UINT64_MAX;
  r.partition = 1;
  return print_body(Side::reply, 3, 0x302, &r);
}

Printed v4_tape_get_state() {
  ndmp4_tape_get_state_reply r{};
  // unsupported prints as bare hex (unsupp=7f). The version 4 line has no partition field.
  r.unsupported = 0x7f;
  r.error = NDMP4_DEV_NOT_OPEN_ERR;
  return print_body(Side::reply, 4, 0x302, &r);
}

Printed v2_data_get_state() {
  ndmp2_data_get_state_reply r{};
  r.operation = NDMP2_DATA_OP_BACKUP;
  r.state = NDMP2_DATA_STATE_ACTIVE;
  // 1 << 20 prints as bytes_processed=1048576.
  r.bytes_processed = 1 << 20;
  r.est_time_remain = 60;
  r.mover.addr_type = NDMP2_ADDR_LOCAL;
  return print_body(Side::reply, 2, 0x400, &r);
}

Printed v3_data_get_state() {
  ndmp3_data_get_state_reply r{};
  r.invalid = 1;
  r.operation = NDMP3_DATA_OP_RESTORE;
  r.state = NDMP3_DATA_STATE_CONNECTED;
  r.halt_reason = NDMP3_DATA_HALT_NA;
  r.data_connection_addr.addr_type = NDMP3_ADDR_TCP;
  r.data_connection_addr.ndmp3_addr_u.tcp_addr = {0x7f000001, 4000};
  r.read_offset = 10;
  r.read_length = 20;
  return print_body(Side::reply, 3, 0x400, &r);
}

Printed v2_mover_get_state() {
  ndmp2_mover_get_state_reply r{};
  r.state = NDMP2_MOVER_STATE_PAUSED;
  r.pause_reason = NDMP2_MOVER_PAUSE_EOM;
  r.record_size = 10240;
  r.record_num = 3;
  r.data_written = 30720;
  r.window_length = UINT64_MAX;
  return print_body(Side::reply, 2, 0xa00, &r);
}

// pause_reason is left at 0 and prints as NDMP4_MOVER_PAUSE_NA.
Printed v4_mover_get_state() {
  ndmp4_mover_get_state_reply r{};
  r.state = NDMP4_MOVER_STATE_ACTIVE;
  r.halt_reason = NDMP4_MOVER_HALT_NA;
  r.bytes_moved = 5;
  r.data_connection_addr.addr_type = NDMP4_ADDR_LOCAL;
  return print_body(Side::reply, 4, 0xa00, &r);
}

Printed v3_data_get_env() {
  // A null value prints as '(null)' inside the quotes, so the printer must not pass the null
  // pointer on as a string.
  ndmp3_pval env[] = {{str("A"), str("1")}, {str("B"), nullptr}};
  ndmp3_data_get_env_reply r{};
  r.env = {2, env};
  return print_body(Side::reply, 3, 0x404, &r);
}

Printed v4_mover_listen_reply() {
  ndmp4_tcp_addr list[1] = {{0x7f000001, 30000, {0, nullptr}}};
  ndmp4_mover_listen_reply r{};
  r.connect_addr.addr_type = NDMP4_ADDR_TCP;
  r.connect_addr.ndmp4_addr_u.tcp_addr = {1, list};
  return print_body(Side::reply, 4, 0xa01, &r);
}

Printed v3_data_listen_reply() {
  ndmp3_data_listen_reply r{};
  r.error = NDMP3_ILLEGAL_STATE_ERR;
  r.data_connection_addr.addr_type = NDMP3_ADDR_IPC;
  return print_body(Side::reply, 3, 0x409, &r);
}

Printed v0_notify_connected() {
  // Aggregate order is reason, protocol_version, text_reason, matching the order of the printed
  // fields.
  ndmp0_notify_connected_request r{NDMP0_REFUSED, 4, str("busy")};
  return print_body(Side::request, 0, 0x502, &r);
}

Printed v3_log_file() {
  ndmp3_log_file_request r{str("/etc/passwd"), NDMP3_PERMISSION_ERR};
  return print_body(Side::request, 3, 0x602, &r);
}

Printed v4_log_file() {
  ndmp4_log_file_post r{str("/etc/passwd"), NDMP4_RECOVERY_FAILED_NOT_FOUND};
  return print_body(Side::request, 4, 0x602, &r);
}

Printed v4_log_message() {
  ndmp4_log_message_post r{};
  r.log_type = NDMP4_LOG_ERROR;
  r.message_id = 7;
  r.entry = str("disk full");
  return print_body(Side::request, 4, 0x603, &r);
}

Printed v3_notify_halted() {
  ndmp3_notify_mover_halted_request r{NDMP3_MOVER_HALT_ABORTED, str("stop")};
  return print_body(Side::request, 3, 0x503, &r);
}

Printed v4_notify_halted() {
  ndmp4_notify_data_halted_post r{NDMP4_DATA_HALT_SUCCESSFUL};
  return print_body(Side::request, 4, 0x501, &r);
}

Printed v2_log_debug() {
  ndmp2_log_debug_request r{NDMP2_DBG_DIAG_INFO, str("hello")};
  return print_body(Side::request, 2, 0x601, &r);
}

// An all-zero request prints device='(null)' and the zero tape mode name.
Printed v3_tape_open_never_decoded() {
  ndmp3_tape_open_request r{};
  return print_body(Side::request, 3, 0x300, &r);
}

Printed v2_mover_listen() {
  ndmp2_mover_listen_request r{NDMP2_MOVER_MODE_WRITE, NDMP2_ADDR_TCP};
  return print_body(Side::request, 2, 0xa01, &r);
}

Printed v4_mover_set_window() {
  // A window length of UINT64_MAX prints as length=-1.
  ndmp4_mover_set_window_request r{0, UINT64_MAX};
  return print_body(Side::request, 4, 0xa05, &r);
}

// One static body is shared by every case that uses it, and &body.u passes its member u as the
// body. The expected lines for these cases show each field read as zero or null.
Printed zeroed(Side side, int vers, int message) {
  static const test::Zeroed_Body body;
  return print_body(side, vers, message, &body.u);
}

// print is a std::function so the table can hold both the builder functions above and the lambdas
// that call zeroed.
struct Body_Case {
  const char* what;
  std::function<Printed()> print;
  int result;
  std::vector<std::string> lines;
};

// A result of 0 makes print_body stop before storing a line, which is why CONNECT_CLOSE expects no
// lines. A reply to a message that has none prints <<ILLEGAL REPLY>> with result 1, and a message
// missing from a version prints <<INVALID MSG>> with -1.
const Body_Case body_cases[] = {
    {"v3 CONNECT_CLOSE request", [] { return zeroed(Side::request, 3, 0x902); }, 0, {}},
    {"v4 CONNECT_CLOSE reply", [] { return zeroed(Side::reply, 4, 0x902); }, 0, {}},
    {"v2 DATA_START_BACKUP",
     v2_start_backup,
     4,
     {"bu_type='dump' n_env=3 mover=NDMP2_ADDR_TCP(7f000001,10000)",
      "env[0] name='FILESYSTEM' value='/vol/a'", "env[1] name='LEVEL' value='0'",
      "env[2] name='HIST' value='y'"}},
    {"v3 DATA_START_RECOVER",
     v3_start_recover,
     10,
     {"bu_type='dump' n_env=1 n_nlist=2", "env[0] name='FILESYSTEM' value='/vol/a'",
      "nl[0] original_path='/etc'", "..... destination_dir='/restore'",
      "..... new_name='etc2' other=''", "..... node=5 fh_info=77", "nl[1] original_path='/home/x'",
      "..... destination_dir='/restore'", "..... new_name='' other='o'",
      "..... node=6 fh_info=88"}},
    {"v4 DATA_START_RECOVER_FILEHIST",
     v4_start_recover,
     6,
     {"butype_name='tar' n_env=1 n_nlist=1", "env[0] name='TYPE' value='tar'",
      "nl[0] original_path='/a'", "..... destination_path='/r'", "..... name='b' other='c'",
      "..... node=1 fh_info=2"}},
    {"v3 FH_ADD_FILE",
     v3_fh_add_file,
     7,
     {"n_files=2  total n_names=3 n_stats=1", "[0] n_names=1 n_stats=1 node=11 fhinfo=100",
      "  name[0] fs_type=NDMP3_FS_UNIX unix=a.txt",
      "  stat[0] fs_type=NDMP3_FS_UNIX ftype=NDMP3_FILE_REG size=4096",
      "[1] n_names=2 n_stats=0 node=12 fhinfo=-1",
      "  name[0] fs_type=NDMP3_FS_NT nt=Long Name dos=LONGNA~1",
      "  name[1] fs_type=NDMP3_FS_OTHER other=other"}},
    {"v4 FH_ADD_DIR",
     v4_fh_add_dir,
     4,
     {"n_dirs=2  total n_names=1", "[0] n_names=1 node=2 parent=1",
      "  name[0] fs_type=NDMP4_FS_UNIX unix=etc", "[1] n_names=0 node=3 parent=2"}},
    {"v4 FH_ADD_NODE",
     v4_fh_add_node,
     4,
     {"n_nodes=1  total n_stats=2", "[0] n_stats=2 node=40 fhinfo=41",
      "  stat[0] fs_type=NDMP4_FS_NT ftype=NDMP4_FILE_DIR size=0",
      "  stat[1] fs_type=?0x9? ftype=?0xc? size=1"}},
    {"v2 FH_ADD_UNIX_PATH",
     v2_fh_add_unix_path,
     2,
     {"n_paths=1", "[0] NDMP2_FILE_REG     4096 /etc/passwd [9]"}},
    {"v2 FH_ADD_UNIX_DIR", v2_fh_add_unix_dir, 2, {"n_dirs=1", "[0] 2 1 etc"}},
    {"v2 FH_ADD_UNIX_NODE",
     v2_fh_add_unix_node,
     2,
     {"n_nodes=1", "[0] NDMP2_FILE_DIR       12 2 [-1]"}},
    {"v4 TCP address list",
     v4_mover_connect_tcp,
     1,
     {"mode=NDMP4_MOVER_MODE_READ addr=NDMP4_ADDR_TCP #0(a000001,10000) "
      "#1(7f000001,20000,k=v,x=y)"}},
    {"v4 local address", v4_data_connect_local, 1, {"addr=NDMP4_ADDR_LOCAL"}},
    {"v3 TCP address", v3_data_connect_tcp, 1, {"addr=NDMP3_ADDR_TCP(c0a80001,10000)"}},
    {"v2 text authentication", v2_auth_text, 1, {"auth_type=NDMP2_AUTH_TEXT auth_id=ndmp"}},
    {"v4 MD5 authentication", v4_auth_md5, 1, {"auth_type=NDMP4_AUTH_MD5 auth_id=root"}},
    {"v3 no authentication", v3_auth_none, 1, {"auth_type=NDMP3_AUTH_NONE"}},
    {"v3 unknown authentication", v3_auth_unknown, 1, {"auth_type=?0x7? ????"}},
    {"v3 CONNECT_SERVER_AUTH request",
     [] { return zeroed(Side::request, 3, 0x903); },
     1,
     {"<<unimplemented pp>>"}},
    {"v3 SCSI_EXECUTE_CDB",
     v3_execute_cdb,
     2,
     {"flags=0x1 timeout=30000 datain_len=96", "cmd[6]={ 12 00 00 00 60 00 }"}},
    {"v4 TAPE_EXECUTE_CDB reply",
     v4_execute_cdb_reply,
     2,
     {"error=NDMP4_NO_ERR status=02 dataout_len=0 datain_len=10", "sense[3]={ 70 00 05 }"}},
    {"v2 CONFIG_GET_HOST_INFO reply",
     v2_host_info,
     3,
     {"error=NDMP2_NO_ERR hostname=filer1", "os_type=ONTAP os_vers=9.1 hostid=0x1234",
      "auth_type[2]={ NDMP2_AUTH_TEXT NDMP2_AUTH_MD5 }"}},
    {"v3 CONFIG_GET_HOST_INFO reply",
     [] { return zeroed(Side::reply, 3, 0x100); },
     2,
     {"error=NDMP3_NO_ERR hostname=(null)", "os_type=(null) os_vers=(null) hostid=(null)"}},
    {"v2 CONFIG_GET_MOVER_TYPE reply",
     [] { return zeroed(Side::reply, 2, 0x102); },
     1,
     {"error=NDMP2_NO_ERR methods[0]={ }"}},
    {"v3 CONFIG_GET_CONNECTION_TYPE reply",
     v3_connection_type,
     1,
     {"error=NDMP3_NO_ERR addr_types[2]={ NDMP3_ADDR_LOCAL NDMP3_ADDR_TCP }"}},
    {"v4 CONFIG_GET_FS_INFO reply",
     [] { return zeroed(Side::reply, 4, 0x105); },
     1,
     {"<<unimplemented pp>>"}},
    {"v3 TAPE_GET_STATE reply",
     v3_tape_get_state,
     3,
     {"invalid=3 error=NDMP3_NO_ERR flags=0x10 file_num=2",
      "soft_errors=0 block_size=512 blockno=9", "total_space=1000 space_remain=-1 partition=1"}},
    {"v4 TAPE_GET_STATE reply",
     v4_tape_get_state,
     3,
     {"unsupp=7f error=NDMP4_DEV_NOT_OPEN_ERR flags=0x0 file_num=0",
      "soft_errors=0 block_size=0 blockno=0", "total_space=0 space_remain=0"}},
    {"v2 DATA_GET_STATE reply",
     v2_data_get_state,
     6,
     {"error=NDMP2_NO_ERR op=NDMP2_DATA_OP_BACKUP", "state=NDMP2_DATA_STATE_ACTIVE",
      "halt_reason=NDMP2_DATA_HALT_NA", "bytes_processed=1048576 est_bytes_remain=0",
      "est_time_remain=60 mover=NDMP2_ADDR_LOCAL", "read_offset=0 read_length=0"}},
    {"v3 DATA_GET_STATE reply",
     v3_data_get_state,
     6,
     {"invalid=1 error=NDMP3_NO_ERR op=NDMP3_DATA_OP_RESTORE", "state=NDMP3_DATA_STATE_CONNECTED",
      "halt_reason=NDMP3_DATA_HALT_NA", "bytes_processed=0 est_bytes_remain=0",
      "est_time_remain=0 data_conn_addr=NDMP3_ADDR_TCP(7f000001,4000)",
      "read_offset=10 read_length=20"}},
    {"v2 MOVER_GET_STATE reply",
     v2_mover_get_state,
     5,
     {"error=NDMP2_NO_ERR state=NDMP2_MOVER_STATE_PAUSED", "pause_reason=NDMP2_MOVER_PAUSE_EOM",
      "halt_reason=NDMP2_MOVER_HALT_NA", "record_size=10240 record_num=3 data_written=30720",
      "seek=0 to_read=0 win_off=0 win_len=-1"}},
    {"v4 MOVER_GET_STATE reply",
     v4_mover_get_state,
     6,
     {"error=NDMP4_NO_ERR state=NDMP4_MOVER_STATE_ACTIVE", "pause_reason=NDMP4_MOVER_PAUSE_NA",
      "halt_reason=NDMP4_MOVER_HALT_NA", "record_size=0 record_num=0 bytes_moved=5",
      "seek=0 to_read=0 win_off=0 win_len=0", "data_conn_addr=NDMP4_ADDR_LOCAL"}},
    {"v3 DATA_GET_ENV reply",
     v3_data_get_env,
     3,
     {"error=NDMP3_NO_ERR n_env=2", "[0] name='A' value='1'", "[1] name='B' value='(null)'"}},
    {"v4 MOVER_LISTEN reply",
     v4_mover_listen_reply,
     1,
     {"error=NDMP4_NO_ERR data_conn_addr=NDMP4_ADDR_TCP #0(7f000001,30000)"}},
    {"v3 DATA_LISTEN reply",
     v3_data_listen_reply,
     1,
     {"error=NDMP3_ILLEGAL_STATE_ERR mover_conn_addr=NDMP3_ADDR_IPC"}},
    {"v3 TAPE_OPEN reply", [] { return zeroed(Side::reply, 3, 0x300); }, 1, {"error=NDMP3_NO_ERR"}},
    {"v0 CONNECT_OPEN reply",
     [] { return zeroed(Side::reply, 0, 0x900); },
     1,
     {"error=NDMP0_NO_ERR"}},
    {"v0 NOTIFY_CONNECTED",
     v0_notify_connected,
     1,
     {"reason=NDMP0_REFUSED protocol_version=4 text_reason='busy'"}},
    {"v0 NOTIFY_CONNECTED reply",
     [] { return zeroed(Side::reply, 0, 0x502); },
     1,
     {"<<ILLEGAL REPLY>>"}},
    {"v0 TAPE_OPEN", [] { return zeroed(Side::request, 0, 0x300); }, -1, {"<<INVALID MSG>>"}},
    {"v3 LOG_FILE", v3_log_file, 1, {"file=/etc/passwd error=NDMP3_PERMISSION_ERR"}},
    {"v4 LOG_FILE",
     v4_log_file,
     1,
     {"file=/etc/passwd recovery_status=NDMP4_RECOVERY_FAILED_NOT_FOUND"}},
    {"v4 LOG_MESSAGE", v4_log_message, 1, {"log_type=NDMP4_LOG_ERROR id=7 message='disk full'"}},
    {"v3 NOTIFY_MOVER_HALTED",
     v3_notify_halted,
     1,
     {"reason=NDMP3_MOVER_HALT_ABORTED text_reason='stop'"}},
    {"v4 NOTIFY_DATA_HALTED", v4_notify_halted, 1, {"reason=NDMP4_DATA_HALT_SUCCESSFUL"}},
    {"v2 LOG_DEBUG", v2_log_debug, 1, {"level=NDMP2_DBG_DIAG_INFO message='hello'"}},
    {"v3 TAPE_OPEN never decoded",
     v3_tape_open_never_decoded,
     1,
     {"device='(null)' mode=NDMP3_TAPE_READ_MODE"}},
    {"v2 MOVER_LISTEN",
     v2_mover_listen,
     1,
     {"mode=NDMP2_MOVER_MODE_WRITE addr_type=NDMP2_ADDR_TCP"}},
    {"v4 MOVER_SET_WINDOW", v4_mover_set_window, 1, {"offset=0 length=-1"}},
    {"v3 NOTIFY_MOVER_PAUSED reply",
     [] { return zeroed(Side::reply, 3, 0x504); },
     1,
     {"<<ILLEGAL REPLY>>"}},
    {"v4 SCSI_SET_TARGET request",
     [] { return zeroed(Side::request, 4, 0x203); },
     -1,
     {"<<INVALID MSG>>"}},
    {"v4 SCSI_RESET_BUS reply",
     [] { return zeroed(Side::reply, 4, 0x205); },
     -1,
     {"<<INVALID MSG>>"}},
    {"v3 SCSI_RESET_BUS reply",
     [] { return zeroed(Side::reply, 3, 0x205); },
     1,
     {"error=NDMP3_NO_ERR"}},
    {"v4 CONFIG_GET_EXT_LIST",
     [] { return zeroed(Side::request, 4, 0x10a); },
     -1,
     {"<<INVALID MSG>>"}},
    {"request of version 5",
     [] { return zeroed(Side::request, 5, 0x900); },
     -1,
     {"<<INVALID MSG VERS=5>>"}},
    {"reply of version 9",
     [] { return zeroed(Side::reply, 9, 0x900); },
     -1,
     {"<<INVALID MSG VERS=9>>"}},
};

TEST(SnoopBody, GoldenLines) {
  for (const Body_Case& c : body_cases) {
    SCOPED_TRACE(c.what);
    Printed p = c.print();
    EXPECT_EQ(p.result, c.result);
    EXPECT_TRUE(p.same_result) << "the count changed between lines";
    EXPECT_EQ(p.lines, c.lines);
  }
}

// Lines asked for outside the body, and the line numbers that the edge
// cases single out.
TEST(SnoopBody, SingleLines) {
  ndmp2_pval env[3] = {{str("A"), str("1")}, {str("B"), str("2")}, {str("C"), str("3")}};
  ndmp2_data_start_backup_request backup{};
  backup.bu_type = str("dump");
  backup.env = {3, env};
  ndmp3_data_start_recover_request recover = v3_recover_body();
  ndmp2_tape_read_request read{4096};

  struct Case {
    const char* what;
    int vers;
    int message;
    const void* body;
    int lineno;
    int result;
    const char* text;
  } cases[] = {
      {"backup variable 1", 2, 0x401, &backup, 2, 4, "env[1] name='B' value='2'"},
      {"backup past the end", 2, 0x401, &backup, 4, 4, "--INVALID--"},
      {"backup before the start", 2, 0x401, &backup, -1, 4, "--INVALID--"},
      {"recover name 1", 3, 0x402, &recover, 6, 10, "nl[1] original_path='/home/x'"},
      {"recover past the end", 3, 0x402, &recover, 10, 10, "--INVALID--"},
      {"one-line body, line 1", 2, 0x305, &read, 1, 1, "--INVALID--"},
      {"one-line body, line 0", 2, 0x305, &read, 0, 1, "count=4096"},
  };
  for (const Case& c : cases) {
    test::Line line = print_line(Side::request, c.vers, c.message, c.body, c.lineno);
    EXPECT_EQ(line.result, c.result) << c.what;
    EXPECT_EQ(line.text, c.text) << c.what;
  }
}

// File history answers out-of-range lines unlike other bodies. Past the end it returns -1 with a
// YIKES line, while a negative number still gets --INVALID-- and the count.
TEST(SnoopBody, FileHistoryPastTheEndSaysSo) {
  ndmp3_file_name names[1]{};
  names[0].ndmp3_file_name_u.unix_name = str("a");
  ndmp3_file files[2]{};
  files[0].names = {1, names};
  ndmp3_fh_add_file_request r{};
  r.files = {2, files};
  struct {
    int lineno;
    int result;
    const char* text;
  } cases[] = {
      {3, 4, "[1] n_names=0 n_stats=0 node=0 fhinfo=0"},
      {4, -1, "  YIKES n_line=4 lineno=0"},
      {9, -1, "  YIKES n_line=4 lineno=5"},
      {-2, 4, "--INVALID--"},
  };
  for (const auto& c : cases) {
    test::Line line = print_line(Side::request, 3, 0x703, &r, c.lineno);
    EXPECT_EQ(line.result, c.result) << "line " << c.lineno;
    EXPECT_EQ(line.text, c.text) << "line " << c.lineno;
  }
}

// The address printers take a position and the room left there, and return 0. Writing at buf + 6
// keeps the "mover=" prefix.
TEST(SnoopBody, AddressPrintersWriteAtTheirPosition) {
  ndmp3_addr v3{};
  v3.addr_type = NDMP3_ADDR_TCP;
  // The address prints in hex without leading zeros, giving 1020304.
  v3.ndmp3_addr_u.tcp_addr = {0x01020304, 80};
  ndmp2_mover_addr v2{};
  v2.addr_type = NDMP2_ADDR_LOCAL;
  char buf[64] = "mover=";
  EXPECT_EQ(ndmp3_pp_addr(buf + 6, sizeof buf - 6, &v3), 0);
  EXPECT_STREQ(buf, "mover=NDMP3_ADDR_TCP(1020304,80)");
  // The second, shorter address replaces the whole tail of the first, so the printer writes its
  // own terminator.
  EXPECT_EQ(ndmp2_pp_mover_addr(buf + 6, sizeof buf - 6, &v2), 0);
  EXPECT_STREQ(buf, "mover=NDMP2_ADDR_LOCAL");
}

}  // namespace
