// The chain a restore replays out of the sets of one incarnation.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ndmp/job/restore_chain.h"
#include "platform/json_value/json_object_get.h"

namespace {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

// Sets as (seq, level) pairs, in the order given.
Array sets_of(const std::vector<std::pair<int, int>>& sets) {
  Array out;
  for (const auto& s : sets) out.push_back(Object{{"seq", s.first}, {"level", s.second}});
  return out;
}

TEST(RestoreChain, DumpLevelRule) {
  const struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sets;
    int seq;
    std::vector<int> replayed;  // seqs, oldest first
  } cases[] = {
      {"a full alone", {{1, 0}}, 1, {1}},
      {"incrementals", {{1, 0}, {2, 1}, {3, 2}}, 3, {1, 2, 3}},
      {"a cumulative after incrementals", {{1, 0}, {2, 1}, {3, 2}, {4, 1}}, 4, {1, 4}},
      {"an incremental after the cumulative", {{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 2}}, 5, {1, 4, 5}},
      {"an earlier set of the chain", {{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 2}}, 3, {1, 2, 3}},
      {"a cumulative after a cumulative", {{1, 0}, {2, 1}, {3, 1}}, 3, {1, 3}},
      {"sets in any order", {{5, 2}, {1, 0}, {4, 1}, {3, 2}, {2, 1}}, 5, {1, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array chain;
    std::string why;
    ASSERT_EQ(ndmp::restore_chain(sets_of(c.sets), c.seq, chain, why), ndmp::RESTORE_CHAIN_OK) << why;
    std::vector<int> seqs;
    for (const Value& set : chain)
      seqs.push_back(static_cast<int>(json_spirit::object_get_int64_or_throw(set.get_obj(), "seq")));
    EXPECT_EQ(seqs, c.replayed);
  }
}

TEST(RestoreChain, RefusedChains) {
  const struct Case {
    const char* name;
    Array sets;
    int seq;
    ndmp::Restore_Chain_Result result;
  } cases[] = {
      {"no full under the set", sets_of({{1, 1}, {2, 2}}), 2, ndmp::RESTORE_CHAIN_BROKEN},
      {"the set is not there", sets_of({{1, 0}, {2, 1}}), 3, ndmp::RESTORE_CHAIN_BROKEN},
      {"nothing at all", Array(), 1, ndmp::RESTORE_CHAIN_BROKEN},
      {"a set without its level", Array{Object{{"seq", 1}, {"level", 0}}, Object{{"seq", 2}}}, 2,
       ndmp::RESTORE_CHAIN_UNREADABLE},
      {"a set that is no object", Array{Object{{"seq", 1}, {"level", 0}}, Value("x")}, 1,
       ndmp::RESTORE_CHAIN_UNREADABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array chain;
    std::string why;
    EXPECT_EQ(ndmp::restore_chain(c.sets, c.seq, chain, why), c.result);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
