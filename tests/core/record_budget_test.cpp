// The heap one received record may cost: its decode and the translation of
// what was decoded share a budget set by the record's size, so a record of
// many tiny items under the size cap is refused instead of taking ten times
// its size, while large ordinary records still go through.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "conn_peer.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"
#include "support/process.h"

namespace {

using namespace conn_test;

#if defined(__SANITIZE_ADDRESS__)
const bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif
#else
const bool sanitized = false;
#endif

void put_word(std::string& s, uint32_t w) {
  for (int i = 0; i < 4; i++) s += static_cast<char>(w >> (24 - 8 * i));
}

// The record of `msg` with its trailing count word replaced by `count`,
// followed by `count` copies of `item`.
std::string with_items(ndmp_msg_buf msg, uint32_t count, const std::string& item) {
  std::string data = record_data(&msg);
  data.resize(data.size() - 4);
  put_word(data, count);
  data.reserve(data.size() + static_cast<size_t>(count) * item.size());
  for (uint32_t i = 0; i < count; i++) data += item;
  return data;
}

// A backup started with an environment of two million empty names and
// values: 16 MB on the wire, ten times that as decoded strings.
std::string empty_environment() {
  ndmp_msg_buf m = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_DATA_START_BACKUP, 2);
  m.body.ndmp4_data_start_backup_request_body.butype_name = const_cast<char*>("dump");
  return with_items(m, 2000000, std::string(8, '\0'));
}

// Version 3 file-history posts: entries without names or statistics, each
// several times larger in version 9, or ordinary entries with a name and
// a stat.
std::string empty_file_entries() {
  ndmp_msg_buf m = message(3, NDMP0_MESSAGE_REQUEST, NDMP3_FH_ADD_FILE, 2);
  return with_items(m, 690000, std::string(24, '\0'));
}

std::string named_file_entries() {
  ndmp_msg_buf m = message(3, NDMP0_MESSAGE_REQUEST, NDMP3_FH_ADD_FILE, 2);
  std::string entry;
  put_word(entry, 1);  // one name
  put_word(entry, NDMP3_FS_UNIX);
  put_word(entry, 20);
  entry += "some/dir/file-name.x";
  put_word(entry, 1);  // one stat
  put_word(entry, 0);  // invalid
  put_word(entry, NDMP3_FS_UNIX);
  put_word(entry, NDMP3_FILE_REG);
  for (int i = 0; i < 6; i++) put_word(entry, 1000 + i);  // times, owner, group, fattr
  put_word(entry, 0);
  put_word(entry, 4096);  // size
  put_word(entry, 1);     // links
  for (int i = 0; i < 4; i++) put_word(entry, 7);  // node, fh_info
  return with_items(m, 100000, entry);
}

struct Budget_Case {
  const char* name;
  int version;
  std::string (*record)();
  int recv_result;
  const char* token;
  int translate_result;  // after a received record: 0 done, -1 refused
  u_int v9_files;        // entries of the translated post
};

void PrintTo(const Budget_Case& c, std::ostream* os) { *os << c.name; }

class Record_Budget : public testing::TestWithParam<Budget_Case> {};

long max_rss_bytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss * 1024L;
}

// In a child of its own, so that its peak memory is its record's alone.
TEST_P(Record_Budget, DecodeAndTranslationStayWithinTheRecordsBudget) {
  const Budget_Case& c = GetParam();
  test::Run_Result run = test::run_forked(
      [&](int out_fd) {
        std::string stream = fragments(c.record(), {});
        unsigned long record_bytes = stream.size() - 4;
        Tcp_Pair pair;
        Conn conn;
        Peer peer(pair.take_peer());
        if (!adopt(conn.get(), pair.take_ours(), peer, c.version)) return 10;
        long base = max_rss_bytes();

        Script send([&] { peer.send(stream); });
        ndmp_msg_buf got;
        int rc = ndmconn_recv_nmb(conn.get(), &got);
        shutdown(ndmconn_fileno(conn.get()), SHUT_RDWR);  // the rest stays unsent
        send.join();
        std::string result = std::to_string(rc) + " " + ndmconn_get_err_msg(conn.get());

        if (rc == 0) {
          const reqrep_xlate* row =
              ndmp_reqrep_by_vx(reqrep_xlate_lookup_version(c.version), got.header.message);
          const ndmp_xdr_message_table* v9 = row ? ndmp_xmt_lookup(9, row->v9_message) : nullptr;
          if (v9 == nullptr) return 11;
          ndmp_msg_body out;
          std::memset(&out, 0, sizeof out);
          int tr = ndmp_translate_within(row->request_xto9, &got.body, &out, v9->xdr_request,
                                         sizeof out, &conn->recv_budget);
          if (row->v9_message != NDMP9_FH_ADD_FILE) return 12;
          const auto& files = out.ndmp9_fh_add_file_request_body.files;
          result += " " + std::to_string(tr < 0 ? -1 : tr) + " " + std::to_string(files.files_len);
          if (tr < 0 && files.files_val != nullptr) return 13;  // freed and zeroed
          xdr_free(v9->xdr_request, reinterpret_cast<char*>(&out));
        }
        ndmnmb_free(&got);

        // What the budget allows, and the allocator's slack on top of it.
        double allowed = NDMP_ALLOC_BUDGET_PER_BYTE * static_cast<double>(record_bytes) +
                         NDMP_ALLOC_BUDGET_BASE;
        double peak = static_cast<double>(max_rss_bytes() - base);
        if (peak > allowed * (sanitized ? 2.0 : 1.1))  // redzones, shadow, quarantine
          result += " peak " + std::to_string(static_cast<long>(peak / (1 << 20))) + " MiB";
        if (write(out_fd, result.data(), result.size()) < 0) return 14;
        return 0;
      },
      60000);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.status, 0);
  std::string expected = std::to_string(c.recv_result) + " " + c.token;
  if (c.recv_result == 0)
    expected += " " + std::to_string(c.translate_result) + " " + std::to_string(c.v9_files);
  EXPECT_EQ(run.output, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Conn, Record_Budget,
    testing::Values(
        // Refused within its budget; the connection stays whole to say so.
        Budget_Case{"EmptyEnvironmentStrings", 4, empty_environment, 2, "xdr-body", 0, 0},
        Budget_Case{"EmptyFileEntriesToVersion9", 3, empty_file_entries, 0, "-no-error-", -1, 0},
        Budget_Case{"NamedFileEntriesToVersion9", 3, named_file_entries, 0, "-no-error-", 0,
                    100000}),
    [](const testing::TestParamInfo<Budget_Case>& info) { return info.param.name; });

}  // namespace
