// Input from the wire that the bodies of versions 0, 2, 3 and 4 must survive:
// every body that a message table codes, cut short anywhere, fails to decode
// and frees what it built; a length or count that the record cannot hold is
// refused before anything is allocated for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ndmp/core/ndmp_msg_buf.h"
#include "ndmp/core/ndmp_xmt.h"
#include "support/xdr_streams.h"
#include "support/zeroed_body.h"

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer, believing a hostile length is an allocation far above
// anything these tests honestly need: make it abort the test program.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64"; }
#endif

namespace {

using test::unhex;
using test::Zeroed_Body;

struct Body_Codec {
  std::string what;
  xdrproc_t codec;
};

// Every distinct body codec of the wire versions' tables, and the extension
// list codecs that no row reaches.
std::vector<Body_Codec> wire_body_codecs() {
  const struct {
    int version;
    const ndmp_xdr_message_table* table;
  } tables[] = {{0, ndmp0_xdr_message_table},
                {2, ndmp2_xdr_message_table},
                {3, ndmp3_xdr_message_table},
                {4, ndmp4_xdr_message_table}};
  std::vector<Body_Codec> out;
  std::set<xdrproc_t> seen{nullptr, test::proc(xdr_void)};
  for (const auto& t : tables)
    for (const ndmp_xdr_message_table* row = t.table; row->msg != 0; row++)
      for (auto [side, codec] : {std::pair{"request", row->xdr_request}, {"reply", row->xdr_reply}})
        if (seen.insert(codec).second) {
          char what[64];
          std::snprintf(what, sizeof what, "v%d 0x%03x %s", t.version, row->msg, side);
          out.push_back({what, codec});
        }
  out.push_back({"v4 set extension list request", test::proc(xdr_ndmp4_config_set_ext_list_request)});
  out.push_back({"v4 set extension list reply", test::proc(xdr_ndmp4_config_set_ext_list_reply)});
  out.push_back({"v4 get extension list reply", test::proc(xdr_ndmp4_config_get_ext_list_reply)});
  return out;
}

bool decodes(xdrproc_t codec, const std::string& bytes, bool record, size_t* used = nullptr) {
  Zeroed_Body body;
  bool ok = record ? test::decode_record(codec, &body.u, test::as_record(bytes))
                   : test::decode_mem(codec, &body.u, bytes, used);
  xdr_free(codec, reinterpret_cast<char*>(&body.u));
  return ok;
}

// All zeros decode as the smallest value of nearly every body (empty
// strings and lists, union arm 0). The shortest run of zeros that decodes is
// the body's minimum size; anything shorter must fail, through either
// stream, and leave nothing behind.
TEST(WireTruncation, EveryTableBodyCutShortFailsAndFreesCleanly) {
  std::vector<Body_Codec> codecs = wire_body_codecs();
  ASSERT_GT(codecs.size(), 150u);
  for (const Body_Codec& c : codecs) {
    SCOPED_TRACE(c.what);
    size_t shortest = 0;
    size_t used = 0;
    while (shortest <= 512 && !decodes(c.codec, std::string(shortest, '\0'), false, &used))
      shortest += 4;
    ASSERT_LE(shortest, 512u) << "no run of zeros decodes";
    EXPECT_GT(shortest, 0u) << "a body that takes no bytes";
    EXPECT_EQ(used, shortest);
    EXPECT_TRUE(decodes(c.codec, std::string(shortest, '\0'), true));
    for (size_t len = 0; len < shortest; len++) {
      std::string cut(len, '\0');
      EXPECT_FALSE(decodes(c.codec, cut, false)) << len << " bytes, memory";
      EXPECT_FALSE(decodes(c.codec, cut, true)) << len << " bytes, record";
    }
  }
}

struct Hostile_Case {
  const char* what;
  xdrproc_t codec;
  const char* wire;
};

const Hostile_Case hostile_cases[] = {
    {"v3 device name of 4 GiB", test::proc(xdr_ndmp3_scsi_open_request), "fffffff0 41424344"},
    {"v2 device name of 2 GiB", test::proc(xdr_ndmp2_tape_open_request),
     "7fffffff 41424344 00000000"},
    {"v4 string of all ones", test::proc(xdr_ndmp4_log_file_post), "ffffffff 00000000"},
    {"v4 tape data of 1 GiB", test::proc(xdr_ndmp4_tape_write_request), "40000000 41424344"},
    {"v2 CDB of 4 GiB", test::proc(xdr_ndmp2_execute_cdb_request),
     "00000000 00000000 00000000 ffffffff 00000000"},
    {"v3 address data of 4 GiB", test::proc(xdr_ndmp3_data_connect_request),
     "00000003 fffffffc 00000000"},
    {"v4 sense data one byte short", test::proc(xdr_ndmp4_execute_cdb_reply),
     "00000000 00000000 00000000 00000000 00000005 41424344"},
    {"v4 a billion files", test::proc(xdr_ndmp4_fh_add_file_post), "40000000 00000000"},
    {"v3 file with half a billion names", test::proc(xdr_ndmp3_fh_add_file_request),
     "00000001 20000000 00000000"},
    {"v2 nodes counted to all ones", test::proc(xdr_ndmp2_fh_add_unix_node_request),
     "ffffffff 00000000"},
    {"v4 TCP address list of 268 million", test::proc(xdr_ndmp4_data_connect_request),
     "00000001 10000000 0a000001"},
    {"v4 TCP entry environment of all ones", test::proc(xdr_ndmp4_mover_connect_request),
     "00000000 00000001 00000001 0a000001 00002710 ffffffff"},
    {"v4 class versions of 1 billion", test::proc(xdr_ndmp4_config_set_ext_list_request),
     "00000000 00000001 00002050 40000000 00000001"},
    {"v4 two class versions, one word", test::proc(xdr_ndmp4_config_get_ext_list_reply),
     "00000000 00000001 00002050 00000002 00000001"},
    {"v2 authentication types of 1 billion", test::proc(xdr_ndmp2_config_get_host_info_reply),
     "00000000 00000000 00000000 00000000 00000000 3fffffff"},
    {"v2 two authentication types, one word", test::proc(xdr_ndmp2_config_get_host_info_reply),
     "00000000 00000000 00000000 00000000 00000000 00000002 00000001"},
    {"v3 environment claims two, holds one", test::proc(xdr_ndmp3_data_get_env_reply),
     "00000000 00000002 00000001 61000000 00000001 62000000"},
    {"v3 recover names of all ones", test::proc(xdr_ndmp3_data_start_recover_request),
     "00000000 ffffffff"},
    {"v2 recover names of 1 billion", test::proc(xdr_ndmp2_data_start_recover_request),
     "00000000 00000000 40000000"},
    {"v4 file systems of 1 billion", test::proc(xdr_ndmp4_config_get_fs_info_reply),
     "00000000 40000000 00000000"},
    {"v3 capabilities of 1 billion", test::proc(xdr_ndmp3_config_get_tape_info_reply),
     "00000000 00000001 00000000 40000000"},
    {"v4 backup type environment of all ones", test::proc(xdr_ndmp4_config_get_butype_info_reply),
     "00000000 00000001 00000000 ffffffff"},
};

class WireHostile : public testing::TestWithParam<bool> {};

TEST_P(WireHostile, LengthOrCountBeyondTheRecordIsRefused) {
  bool record = GetParam();
  for (const Hostile_Case& c : hostile_cases)
    EXPECT_FALSE(decodes(c.codec, unhex(c.wire), record)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Streams, WireHostile, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Record" : "Memory";
                         });

}  // namespace
