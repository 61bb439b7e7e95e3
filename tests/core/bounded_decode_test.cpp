// Decoding input from the wire: a length or count that the record cannot
// hold fails at once instead of allocating for it, a body cut short fails
// cleanly, and what was built before the failure is released by the free
// walk without leak or double free (the sanitizer build checks both).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "ndmp/core/ndmp9_xdr.h"
#include "support/xdr_streams.h"

namespace {

using test::unhex;

enum class Stream { memory, record };

template <typename Body, typename Codec>
bool decode(Stream stream, Codec codec, Body* body, const std::string& bytes) {
  return stream == Stream::memory ? test::decode_mem(test::proc(codec), body, bytes)
                                  : test::decode_record(test::proc(codec), body, test::as_record(bytes));
}

template <typename Body, typename Codec>
void free_body(Codec codec, Body* body) {
  xdr_free(test::proc(codec), reinterpret_cast<char*>(body));
}

class Hostile : public testing::TestWithParam<Stream> {};

TEST_P(Hostile, StringLongerThanTheRecordFails) {
  for (const char* wire : {"fffffff0 41424344", "ffffffff", "7fffffff 4142", "00000005 41424344"}) {
    ndmp9_scsi_open_request body{};
    EXPECT_FALSE(decode(GetParam(), xdr_ndmp9_scsi_open_request, &body, unhex(wire))) << wire;
    EXPECT_EQ(body.device, nullptr) << wire;
    free_body(xdr_ndmp9_scsi_open_request, &body);
  }
}

TEST_P(Hostile, ByteArrayLongerThanTheRecordFails) {
  for (const char* wire : {"ffffffff 00000000", "40000000 41424344", "00000009 4142434445464748"}) {
    ndmp9_tape_write_request body{};
    EXPECT_FALSE(decode(GetParam(), xdr_ndmp9_tape_write_request, &body, unhex(wire))) << wire;
    EXPECT_EQ(body.data_out.data_out_val, nullptr) << wire;
    EXPECT_EQ(body.data_out.data_out_len, 0u) << wire;
    free_body(xdr_ndmp9_tape_write_request, &body);
  }
}

TEST_P(Hostile, ArrayCountBeyondTheRecordFails) {
  // error 0, then a count of environment pairs, then one real pair.
  for (const char* wire : {"00000000 40000000 00000001 61000000 00000001 62000000",
                           "00000000 ffffffff", "00000000 00000002 00000001 61000000 00000000"}) {
    ndmp9_data_get_env_reply body{};
    EXPECT_FALSE(decode(GetParam(), xdr_ndmp9_data_get_env_reply, &body, unhex(wire))) << wire;
    free_body(xdr_ndmp9_data_get_env_reply, &body);
    EXPECT_EQ(body.env.env_val, nullptr);
  }
}

// Large but honest bodies take the growth path of a record stream and the
// exact path of a memory stream; both must give back every byte.
TEST_P(Hostile, LargeHonestBodiesSurviveIntact) {
  std::string payload(300 * 1024 + 3, '\0');
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>(i * 7 + 1);
  ndmp9_tape_write_request out{};
  out.data_out.data_out_len = static_cast<u_int>(payload.size());
  out.data_out.data_out_val = payload.data();
  auto wire = test::encode_mem(test::proc(xdr_ndmp9_tape_write_request), &out, 1 << 20);
  ASSERT_TRUE(wire);
  ndmp9_tape_write_request in{};
  ASSERT_TRUE(decode(GetParam(), xdr_ndmp9_tape_write_request, &in, *wire));
  ASSERT_EQ(in.data_out.data_out_len, payload.size());
  EXPECT_EQ(0, std::memcmp(in.data_out.data_out_val, payload.data(), payload.size()));
  free_body(xdr_ndmp9_tape_write_request, &in);

  std::vector<std::string> names(20000);
  std::vector<ndmp9_pval> pairs(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    names[i] = "VAR" + std::to_string(i);
    pairs[i].name = names[i].data();
    pairs[i].value = names[i].data();
  }
  ndmp9_data_get_env_reply env_out{};
  env_out.env.env_len = static_cast<u_int>(pairs.size());
  env_out.env.env_val = pairs.data();
  wire = test::encode_mem(test::proc(xdr_ndmp9_data_get_env_reply), &env_out, 1 << 20);
  ASSERT_TRUE(wire);
  ndmp9_data_get_env_reply env_in{};
  ASSERT_TRUE(decode(GetParam(), xdr_ndmp9_data_get_env_reply, &env_in, *wire));
  ASSERT_EQ(env_in.env.env_len, pairs.size());
  for (size_t i = 0; i < names.size(); i += 997) {
    EXPECT_STREQ(env_in.env.env_val[i].name, names[i].c_str());
    EXPECT_STREQ(env_in.env.env_val[i].value, names[i].c_str());
  }
  EXPECT_STREQ(env_in.env.env_val[names.size() - 1].name, names.back().c_str());
  free_body(xdr_ndmp9_data_get_env_reply, &env_in);
}

TEST_P(Hostile, EmptyStringsAndArraysDecode) {
  ndmp9_scsi_open_request open{};
  ASSERT_TRUE(decode(GetParam(), xdr_ndmp9_scsi_open_request, &open, unhex("00000000")));
  ASSERT_NE(open.device, nullptr);
  EXPECT_STREQ(open.device, "");
  free_body(xdr_ndmp9_scsi_open_request, &open);

  ndmp9_data_get_env_reply env{};
  ASSERT_TRUE(decode(GetParam(), xdr_ndmp9_data_get_env_reply, &env, unhex("00000000 00000000")));
  EXPECT_EQ(env.env.env_len, 0u);
  free_body(xdr_ndmp9_data_get_env_reply, &env);
}

// An environment of `pairs` empty names and values decoded within the heap
// budget of a record of `record_bytes`: many tiny strings cost ten times
// their wire bytes, more than the budget grants a large record; what was
// built before the refusal is released by the free walk.
struct Budget_Case {
  const char* name;
  u_int pairs;
  unsigned long record_bytes;  // 0: no budget
  bool nested;                 // the budget is entered twice
  bool decodes;
};

void PrintTo(const Budget_Case& c, std::ostream* os) { *os << c.name; }

class Budget : public testing::TestWithParam<std::tuple<Stream, Budget_Case>> {};

TEST_P(Budget, ManyTinyStringsMeetTheRecordsBudget) {
  auto [stream, c] = GetParam();
  std::string wire = unhex("00000000 00000000");  // error, count
  for (int i = 0; i < 4; i++) wire[4 + i] = static_cast<char>(c.pairs >> (24 - 8 * i));
  wire += std::string(static_cast<size_t>(c.pairs) * 8, '\0');

  ndmp_alloc_budget budget;
  unsigned long record_bytes = c.record_bytes;
  ndmp_alloc_budget_init(&budget, &record_bytes);
  if (c.record_bytes != 0) ndmp_alloc_budget_enter(&budget);
  if (c.nested) ndmp_alloc_budget_enter(&budget);
  ndmp9_data_get_env_reply env{};
  bool ok = decode(stream, xdr_ndmp9_data_get_env_reply, &env, wire);
  if (c.nested) ndmp_alloc_budget_leave(&budget);
  if (c.record_bytes != 0) ndmp_alloc_budget_leave(&budget);
  EXPECT_TRUE(ndmp_alloc_budget_charge(SIZE_MAX / 2)) << "no budget counts after the leave";

  EXPECT_EQ(ok, c.decodes);
  EXPECT_EQ(budget.exceeded != 0, !c.decodes);
  unsigned long long limit = NDMP_ALLOC_BUDGET_PER_BYTE * 1ULL * c.record_bytes +
                             NDMP_ALLOC_BUDGET_BASE;
  if (c.record_bytes != 0) {
    EXPECT_LE(budget.charged, limit);
  }
  if (ok) {
    EXPECT_EQ(env.env.env_len, c.pairs);
  }
  free_body(xdr_ndmp9_data_get_env_reply, &env);
}

const Budget_Case budget_cases[] = {
    {"SmallRecordWithinTheBase", 1000, 8004, false, true},
    {"TinyStringsOverTheBudget", 200000, 1600004, false, false},
    {"TinyStringsWithoutBudget", 200000, 0, false, true},
    {"EnteredTwice", 200000, 1600004, true, false},
    // The same strings, in a record that also carries bulk data, fit.
    {"RoomFromTheRestOfTheRecord", 200000, 4 * 1600004, false, true},
};

INSTANTIATE_TEST_SUITE_P(
    Streams, Budget,
    testing::Combine(testing::Values(Stream::memory, Stream::record),
                     testing::ValuesIn(budget_cases)),
    [](const testing::TestParamInfo<std::tuple<Stream, Budget_Case>>& info) {
      return std::string(std::get<0>(info.param) == Stream::memory ? "Memory" : "Record") +
             std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Streams, Hostile, testing::Values(Stream::memory, Stream::record),
                         [](const testing::TestParamInfo<Stream>& info) {
                           return info.param == Stream::memory ? "Memory" : "Record";
                         });

}  // namespace
