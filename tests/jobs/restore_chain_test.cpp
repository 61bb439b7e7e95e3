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

// The uuid joins incarnation, seq and level, e.g. set_of(4, 2) gives "i1-4-2", so chains can be
// compared by uuid and each set's uuid is unique for a distinct seq and level.
Object set_of(int seq, int level, const std::string& incarnation = "i1") {
  return Object{{"seq", seq},
                {"level", level},
                {"uuid", incarnation + "-" + std::to_string(seq) + "-" + std::to_string(level)},
                {"incarnation", incarnation}};
}

// Sets as (seq, level) pairs of one incarnation, in the order given.
Array sets_of(const std::vector<std::pair<int, int>>& sets) {
  Array out;
  for (const auto& s : sets) out.push_back(set_of(s.first, s.second));
  return out;
}

// Returns the uuid of the first set with this seq, or "none" when there is none; "none" matches no
// set, which the "set is not there" case relies on.
std::string uuid_of(const Array& sets, int seq) {
  for (const Value& set : sets)
    if (json_spirit::object_get_int64_or_throw(set.get_obj(), "seq") == seq)
      return json_spirit::object_get_str_or_throw(set.get_obj(), "uuid");
  return "none";
}

std::vector<std::string> uuids_of(const Array& chain) {
  std::vector<std::string> out;
  for (const Value& set : chain) out.push_back(json_spirit::object_get_str_or_throw(set.get_obj(), "uuid"));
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
  // The expected chains follow the dump level rule: from the chosen set, walk back to the nearest
  // earlier set of lower level until a full is reached; e.g. for seq 5 (level 2) set 4 (level 1)
  // is taken, set 3 (level 2) and set 2 (level 1) are skipped, set 1 (level 0) ends it, giving {1,
  // 4, 5}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array chain;
    std::string why;
    const Array sets = sets_of(c.sets);
    // The uuid is looked up from the same sets, so these cases always name an existing set; a
    // non-OK result fails with the reason in `why`.
    ASSERT_EQ(ndmp::restore_chain(sets, c.seq, uuid_of(sets, c.seq), chain, why), ndmp::RESTORE_CHAIN_OK) << why;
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
      {"a set without its level", Array{set_of(1, 0), Object{{"seq", 2}, {"uuid", "u"}, {"incarnation", "i1"}}},
       2, ndmp::RESTORE_CHAIN_UNREADABLE},
      {"a set without its uuid", Array{set_of(1, 0), Object{{"seq", 2}, {"level", 1}, {"incarnation", "i1"}}}, 1,
       ndmp::RESTORE_CHAIN_UNREADABLE},
      {"a set without its incarnation", Array{set_of(1, 0), Object{{"seq", 2}, {"level", 1}, {"uuid", "u"}}}, 1,
       ndmp::RESTORE_CHAIN_UNREADABLE},
      {"a set that is no object", Array{set_of(1, 0), Value("x")}, 1, ndmp::RESTORE_CHAIN_UNREADABLE},
      {"two sets the chain rests on share a number", Array{set_of(1, 0), set_of(2, 1), set_of(2, 2), set_of(3, 2)},
       3, ndmp::RESTORE_CHAIN_BROKEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array chain;
    std::string why;
    EXPECT_EQ(ndmp::restore_chain(c.sets, c.seq, uuid_of(c.sets, c.seq), chain, why), c.result);
    // Every refusal, broken or unreadable, must come with a reason in `why`.
    EXPECT_FALSE(why.empty());
  }
}

// The set is found by its uuid, and only its own incarnation is walked:
// another set of the same number, or sets of another chain between, are no
// part of its chain.
TEST(RestoreChain, OwnSetAndIncarnationOnly) {
  // Two incarnations, "a" and "b", are interleaved and both have a set numbered 2; chains must
  // pick sets by uuid and incarnation, not by seq alone.
  const Array sets{set_of(1, 0, "a"), set_of(2, 0, "b"), set_of(2, 1, "a"), set_of(3, 1, "b"),
                   set_of(4, 2, "a")};
  const struct Case {
    const char* name;
    int seq;
    std::string uuid;
    ndmp::Restore_Chain_Result result;
    std::vector<std::string> replayed;
  } cases[] = {
      {"an incremental sharing its number with another chain's full", 2, "a-2-1", ndmp::RESTORE_CHAIN_OK,
       {"a-1-0", "a-2-1"}},
      {"that full", 2, "b-2-0", ndmp::RESTORE_CHAIN_OK, {"b-2-0"}},
      {"over a set of another chain between", 4, "a-4-2", ndmp::RESTORE_CHAIN_OK, {"a-1-0", "a-2-1", "a-4-2"}},
      {"its number under another uuid", 3, "a-4-2", ndmp::RESTORE_CHAIN_BROKEN, {}},
      {"a uuid the catalog does not give", 2, "c-2-0", ndmp::RESTORE_CHAIN_BROKEN, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array chain;
    std::string why;
    EXPECT_EQ(ndmp::restore_chain(sets, c.seq, c.uuid, chain, why), c.result) << why;
    // A chain is compared only when the result is OK; for refused cases only the result counts.
    if (c.result == ndmp::RESTORE_CHAIN_OK) {
      EXPECT_EQ(uuids_of(chain), c.replayed);
    }
  }
}

}  // namespace
