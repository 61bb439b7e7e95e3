// What the snoop printers must survive: every message of every wire
// version, bodies never decoded, peer strings and byte arrays far longer
// than a line, and nested file-history lists of any shape.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ndmp/core/ndmp_xmt.h"
#include "pp_lines.h"
#include "support/zeroed_body.h"

namespace {

using test::print_body;
using test::print_line;
using test::Printed;
using test::Side;
using test::str;

// Maps a wire version to its message table. Only versions 0, 2, 3 and 4 have one; any other
// version gives nullptr, and callers here pass only those four.
const ndmp_xdr_message_table* table_of(int vers) {
  switch (vers) {
    case 0:
      return ndmp0_xdr_message_table;
    case 2:
      return ndmp2_xdr_message_table;
    case 3:
      return ndmp3_xdr_message_table;
    case 4:
      return ndmp4_xdr_message_table;
  }
  return nullptr;
}

// Every message of the message tables has a printer on both sides (the
// version 0 CONNECT_CLOSE reply excepted), and a
// body that was never decoded (zeroed, or no body at all) prints without
// harm on every line number around its count.
TEST(SnoopRobustness, EveryMessagePrintsFromAnUndecodedBody) {
  static const test::Zeroed_Body zeroed;
  for (int vers : {0, 2, 3, 4}) {
    // The table ends at a row whose msg is 0.
    for (const ndmp_xdr_message_table* row = table_of(vers); row->msg; ++row) {
      SCOPED_TRACE(testing::Message()
                   << "version " << vers << " message 0x" << std::hex << row->msg);
      Printed request = print_body(Side::request, vers, row->msg, &zeroed.u);
      // A request printer must exist for every table message, so -1 fails; the first line is shown
      // to help diagnose it.
      EXPECT_NE(request.result, -1) << (request.lines.empty() ? "" : request.lines[0]);
      Printed reply = print_body(Side::reply, vers, row->msg, &zeroed.u);
      if (vers == 0 && row->msg == NDMP0_CONNECT_CLOSE) {
        // Never answered, and version 0 has no reply printer for it.
        EXPECT_EQ(reply.lines, std::vector<std::string>{"<<INVALID MSG>>"});
      } else if (row->xdr_reply) {
        // A message with a reply decoder must also have a reply printer.
        EXPECT_NE(reply.result, -1) << (reply.lines.empty() ? "" : reply.lines[0]);
      } else {
        // Without a reply decoder, the reply side must print exactly one <<ILLEGAL REPLY>> line.
        EXPECT_EQ(reply.result, 1);
        EXPECT_EQ(reply.lines, std::vector<std::string>{"<<ILLEGAL REPLY>>"});
      }
      for (Side side : {Side::request, Side::reply}) {
        int n = (side == Side::request ? request : reply).result;
        // From line -1 to one past the count, a null body must survive and return the same count
        // as the zeroed body for each line number.
        for (int lineno = -1; lineno <= n + 1; ++lineno) {
          EXPECT_EQ(print_line(side, vers, row->msg, &zeroed.u, lineno).result,
                    print_line(side, vers, row->msg, nullptr, lineno).result);
        }
      }
    }
  }
}

// A long text of one repeated letter.
struct Long_Text {
  // The owned string keeps get()'s pointer valid for as long as this object lives.
  std::string text;
  explicit Long_Text(size_t n, char c = 'x') : text(n, c) {}
  char* get() { return str(text.c_str()); }
};

// One line of a body built to be far longer than the line buffer. The
// buffer is exactly as large as the printers may use, on the heap, so the
// address sanitizer sees a write past it.
struct Oversized_Case {
  // prefix is the start the cut line must keep. print builds the body and prints line lineno into
  // buf.
  const char* what;
  Side side;
  int vers;
  int message;
  int lineno;
  const char* prefix;
  // The body is built inside print so that its strings and vectors live until printing ends.
  void (*print)(const Oversized_Case&, char* buf);
};

// Dispatches to the request or reply printer by side. The count it returns is ignored by these
// cases.
int print_case(const Oversized_Case& c, const void* body, char* buf) {
  return c.side == Side::request ? ndmp_pp_request(c.vers, c.message, body, c.lineno, buf)
                                 : ndmp_pp_reply(c.vers, c.message, body, c.lineno, buf);
}

const Oversized_Case oversized_cases[] = {
    {"v2 path", Side::request, 2, 0x700, 1, "[0] NDMP2_FILE_REG",
     [](const Oversized_Case& c, char* buf) {
       Long_Text path(10000);
       ndmp2_fh_unix_path paths[1]{};
       paths[0].name = path.get();
       paths[0].fstat.ftype = NDMP2_FILE_REG;
       ndmp2_fh_add_unix_path_request r{};
       r.paths = {1, paths};
       print_case(c, &r, buf);
     }},
    {"v3 CDB", Side::request, 3, 0x206, 1, "cmd[5000]={ 00 00",
     [](const Oversized_Case& c, char* buf) {
       // Zero-filled bytes, so the dump starts "00 00".
       std::vector<char> cdb(5000);
       ndmp3_execute_cdb_request r{};
       r.cdb = {static_cast<u_int>(cdb.size()), cdb.data()};
       print_case(c, &r, buf);
     }},
    {"v4 sense", Side::reply, 4, 0x206, 1, "sense[3000]={ ff ff",
     [](const Oversized_Case& c, char* buf) {
       // Bytes of '\xff' must print as "ff", as the prefix requires, even where char is signed.
       std::vector<char> sense(3000, '\xff');
       ndmp4_execute_cdb_reply r{};
       r.ext_sense = {static_cast<u_int>(sense.size()), sense.data()};
       print_case(c, &r, buf);
     }},
    {"v2 host name", Side::reply, 2, 0x100, 0, "error=NDMP2_NO_ERR hostname=xxx",
     [](const Oversized_Case& c, char* buf) {
       Long_Text host(5000);
       ndmp2_config_get_host_info_reply r{};
       r.hostname = host.get();
       print_case(c, &r, buf);
     }},
    {"v2 authentication types", Side::reply, 2, 0x100, 2, "auth_type[2000]={ NDMP2_AUTH_MD5",
     [](const Oversized_Case& c, char* buf) {
       std::vector<ndmp2_auth_type> types(2000, NDMP2_AUTH_MD5);
       ndmp2_config_get_host_info_reply r{};
       r.auth_type = {static_cast<u_int>(types.size()), types.data()};
       print_case(c, &r, buf);
     }},
    {"v2 mover types", Side::reply, 2, 0x102, 0, "error=NDMP2_NO_ERR methods[1000]={ ?0x9?",
     [](const Oversized_Case& c, char* buf) {
       // Value 9 has no name, so each method prints as ?0x9?.
       std::vector<ndmp2_mover_addr_type> types(1000, static_cast<ndmp2_mover_addr_type>(9));
       ndmp2_config_get_mover_type_reply r{};
       r.methods = {static_cast<u_int>(types.size()), types.data()};
       print_case(c, &r, buf);
     }},
    {"v4 address list", Side::request, 4, 0xa09, 0,
     "mode=NDMP4_MOVER_MODE_READ addr=NDMP4_ADDR_TCP #0(7f000001,1,yyy",
     [](const Oversized_Case& c, char* buf) {
       Long_Text name(50, 'y'), value(50, 'z');
       std::vector<ndmp4_pval> env(3, ndmp4_pval{name.get(), value.get()});
       std::vector<ndmp4_tcp_addr> list(
           300, ndmp4_tcp_addr{0x7f000001, 1, {static_cast<u_int>(env.size()), env.data()}});
       ndmp4_mover_connect_request r{};
       r.addr.addr_type = NDMP4_ADDR_TCP;
       r.addr.ndmp4_addr_u.tcp_addr = {static_cast<u_int>(list.size()), list.data()};
       print_case(c, &r, buf);
     }},
    {"v3 recover path", Side::request, 3, 0x402, 1, "nl[0] original_path='xxx",
     [](const Oversized_Case& c, char* buf) {
       Long_Text path(4000);
       ndmp3_name names[1]{};
       names[0].original_path = path.get();
       ndmp3_data_start_recover_request r{};
       r.nlist = {1, names};
       print_case(c, &r, buf);
     }},
    {"v3 NT name", Side::request, 3, 0x703, 2, "  name[0] fs_type=NDMP3_FS_NT nt=xxx",
     [](const Oversized_Case& c, char* buf) {
       Long_Text nt(3000), dos(3000);
       ndmp3_file_name names[1]{};
       names[0].fs_type = NDMP3_FS_NT;
       names[0].ndmp3_file_name_u.nt_name = {nt.get(), dos.get()};
       ndmp3_file files[1]{};
       files[0].names = {1, names};
       ndmp3_fh_add_file_request r{};
       r.files = {1, files};
       print_case(c, &r, buf);
     }},
    {"v0 text reason", Side::request, 0, 0x502, 0, "reason=NDMP0_CONNECTED protocol_version=0",
     [](const Oversized_Case& c, char* buf) {
       Long_Text reason(3000);
       ndmp0_notify_connected_request r{};
       r.text_reason = reason.get();
       print_case(c, &r, buf);
     }},
    {"v4 log message", Side::request, 4, 0x603, 0, "log_type=NDMP4_LOG_NORMAL id=0 message='x",
     [](const Oversized_Case& c, char* buf) {
       // The entry is far longer than the line, so the printer must stop at the buffer end.
       Long_Text entry(100000);
       ndmp4_log_message_post r{};
       r.entry = entry.get();
       print_case(c, &r, buf);
     }},
    {"v2 environment value", Side::reply, 2, 0x404, 1, "[0] name='n' value='xxx",
     [](const Oversized_Case& c, char* buf) {
       Long_Text value(2100);
       ndmp2_pval env[1] = {{str("n"), value.get()}};
       ndmp2_data_get_env_reply r{};
       r.env = {1, env};
       print_case(c, &r, buf);
     }},
};

TEST(SnoopRobustness, LongLinesAreCutInsideTheBuffer) {
  for (const Oversized_Case& c : oversized_cases) {
    // The buffer is left uninitialised, so reading it as a string depends on the printer
    // terminating it.
    std::unique_ptr<char[]> buf(new char[NDMP_PP_LINE_SIZE]);
    c.print(c, buf.get());
    std::string line(buf.get());
    // A cut line fills the buffer exactly: NDMP_PP_LINE_SIZE - 1 characters plus the terminator.
    EXPECT_EQ(line.size(), NDMP_PP_LINE_SIZE - 1u) << c.what;
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << c.what << ": " << line.substr(0, 80);
    EXPECT_EQ(line.substr(line.size() - 3), "...") << c.what;
  }
}

// A line that just fits is whole; one more character cuts it.
TEST(SnoopRobustness, LineThatJustFitsIsWhole) {
  // The line is entry=' (7 characters) + n + ' (1 character). With n = 2039 that is 2047, exactly
  // NDMP_PP_LINE_SIZE - 1, so NDMP_PP_LINE_SIZE is 2048. With n = 2040 the line needs 2048
  // characters and is cut.
  for (size_t n : {2039u, 2040u}) {
    Long_Text entry(n);
    ndmp2_log_log_request r{entry.get()};
    std::unique_ptr<char[]> buf(new char[NDMP_PP_LINE_SIZE]);
    EXPECT_EQ(ndmp_pp_request(2, 0x600, &r, 0, buf.get()), 1);
    std::string line(buf.get());
    EXPECT_EQ(line.size(), NDMP_PP_LINE_SIZE - 1u);
    if (n == 2039) {
      EXPECT_EQ(line, "entry='" + entry.text + "'");
    } else {
      // The cut line is still 2047 long, with its last three characters replaced by dots after the
      // kept x's.
      EXPECT_EQ(line.substr(line.size() - 4), "x...");
    }
  }
}

// Given 20 bytes of room in a 40-byte buffer filled with Z, the printer writes "NDMP4_ADDR_TCP
// #..." (19 characters plus the terminator). It still returns 0, and bytes 20 to 39 must stay Z.
TEST(SnoopRobustness, AddressPrinterStaysInItsRoom) {
  ndmp4_tcp_addr list[3] = {{1, 2, {0, nullptr}}, {3, 4, {0, nullptr}}, {5, 6, {0, nullptr}}};
  ndmp4_addr addr{};
  addr.addr_type = NDMP4_ADDR_TCP;
  addr.ndmp4_addr_u.tcp_addr = {3, list};
  char buf[40];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(ndmp4_pp_addr(buf, 20, &addr), 0);
  EXPECT_EQ(std::string(buf), "NDMP4_ADDR_TCP #...");
  EXPECT_EQ(std::string(buf + 20, sizeof buf - 20), std::string(20, 'Z'));
}

// Random file-history posts: whatever the shape, the lines come as line 0,
// then each entry in order with its header line, its names in order and its
// stats in order, and asking past the last line says so.
std::vector<std::string> expected_prefixes(const std::vector<int>& n_names,
                                           const std::vector<int>& n_stats) {
  // Expected line starts after the summary: "[i] " for each entry, then its names in order, then
  // its stats in order.
  std::vector<std::string> want;
  for (size_t i = 0; i < n_names.size(); ++i) {
    want.push_back("[" + std::to_string(i) + "] ");
    for (int k = 0; k < n_names[i]; ++k) want.push_back("  name[" + std::to_string(k) + "] ");
    for (int k = 0; k < n_stats[i]; ++k) want.push_back("  stat[" + std::to_string(k) + "] ");
  }
  return want;
}

// `list` is the post's entry list; a directory has no stats and a node no
// names.
template <int vers, auto list, class Entry, class Name, class Stat, bool has_names, bool has_stats,
          class Post>
void check_random_posts(int message, const char* summary, std::mt19937& rng) {
  // Counts run from 0 to 4 for entries, names per entry, stats per entry and fs_type.
  std::uniform_int_distribution<int> count(0, 4);
  for (int round = 0; round < 200; ++round) {
    // Adding round % 3 gives 0 to 6 entries and makes empty posts less frequent.
    int n = count(rng) + (round % 3);
    std::vector<int> n_names(n), n_stats(n);
    std::vector<std::vector<Name>> names(n);
    std::vector<std::vector<Stat>> stats(n);
    std::vector<Entry> entries(n);
    for (int i = 0; i < n; ++i) {
      n_names[i] = has_names ? count(rng) : 0;
      n_stats[i] = has_stats ? count(rng) : 0;
      names[i].resize(n_names[i]);
      stats[i].resize(n_stats[i]);
      // Only fs_type is set. The resized names are value-initialised, so their string pointers
      // stay null and the printer must handle them.
      for (Name& name : names[i]) name.fs_type = static_cast<decltype(name.fs_type)>(count(rng));
      // if constexpr is needed because directory entries have no stats member and node entries
      // have no names member.
      if constexpr (has_names) entries[i].names = {static_cast<u_int>(n_names[i]), names[i].data()};
      if constexpr (has_stats) entries[i].stats = {static_cast<u_int>(n_stats[i]), stats[i].data()};
    }
    Post post{};
    // Sets the post's entry list through the pointer-to-member passed as list.
    post.*list = {static_cast<u_int>(n), entries.data()};

    Printed p = print_body(Side::request, vers, message, &post);
    std::vector<std::string> want = expected_prefixes(n_names, n_stats);
    // The count is one summary line plus one line per expected prefix.
    ASSERT_EQ(p.result, static_cast<int>(want.size()) + 1) << "round " << round;
    ASSERT_TRUE(p.same_result);
    ASSERT_EQ(p.lines.size(), want.size() + 1);
    EXPECT_EQ(p.lines[0].rfind(summary, 0), 0u) << p.lines[0];
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(p.lines[k + 1].rfind(want[k], 0), 0u)
          << "round " << round << " line " << k + 1 << ": " << p.lines[k + 1];
    }
    // Line p.result is one past the last, which must return -1 with a YIKES line.
    test::Line past = print_line(Side::request, vers, message, &post, p.result);
    EXPECT_EQ(past.result, -1);
    EXPECT_EQ(past.text.rfind("  YIKES n_line=", 0), 0u) << past.text;
  }
}

TEST(SnoopRobustness, FileHistoryLinesComeInOrder) {
  // A fixed seed makes the random shapes the same on every run.
  std::mt19937 rng(20240611);
  // File, directory and node posts are checked for versions 3 and 4. Directories get names without
  // stats, and nodes stats without names.
  check_random_posts<3, &ndmp3_fh_add_file_request::files, ndmp3_file, ndmp3_file_name,
                     ndmp3_file_stat, true, true, ndmp3_fh_add_file_request>(0x703,
                                                                             "n_files=", rng);
  check_random_posts<3, &ndmp3_fh_add_dir_request::dirs, ndmp3_dir, ndmp3_file_name,
                     ndmp3_file_stat, true, false, ndmp3_fh_add_dir_request>(0x704, "n_dirs=", rng);
  check_random_posts<3, &ndmp3_fh_add_node_request::nodes, ndmp3_node, ndmp3_file_name,
                     ndmp3_file_stat, false, true, ndmp3_fh_add_node_request>(0x705,
                                                                              "n_nodes=", rng);
  check_random_posts<4, &ndmp4_fh_add_file_post::files, ndmp4_file, ndmp4_file_name,
                     ndmp4_file_stat, true, true, ndmp4_fh_add_file_post>(0x703, "n_files=", rng);
  check_random_posts<4, &ndmp4_fh_add_dir_post::dirs, ndmp4_dir, ndmp4_file_name, ndmp4_file_stat,
                     true, false, ndmp4_fh_add_dir_post>(0x704, "n_dirs=", rng);
  check_random_posts<4, &ndmp4_fh_add_node_post::nodes, ndmp4_node, ndmp4_file_name,
                     ndmp4_file_stat, false, true, ndmp4_fh_add_node_post>(0x705, "n_nodes=", rng);
}

}  // namespace
