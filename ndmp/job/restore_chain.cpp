/*
 * Picks, out of catalog records of backup sets, the ones a restore has to replay. It reads each
 * record's seq, level, uuid and incarnation, finds the target set by its uuid, and then walks the
 * earlier sets of that incarnation newest first. Along the way it takes each set whose level falls
 * below the level of the last one taken, until it reaches level 0. The result goes into `chain`
 * oldest first. On any failure `chain` is left as it was.
 */
#include "ndmp/job/restore_chain.h"

#include <algorithm>
#include <vector>

#include "platform/json_value/json_object_get.h"

namespace ndmp {

Restore_Chain_Result restore_chain(const json_spirit::Array& sets, int64_t seq, const std::string& uuid,
                                   json_spirit::Array& chain, std::string& why) {
  // Holds pointers into `sets`, so `sets` must outlive `all` and `candidates`.
  struct Set {
    int64_t seq;
    int64_t level;
    const std::string* uuid;
    const std::string* incarnation;
    const json_spirit::Value* record;
  };
  std::vector<Set> all;
  try {
    for (const json_spirit::Value& set : sets) {
      const json_spirit::Object& record = set.get_obj();
      all.push_back(Set{json_spirit::object_get_int64_or_throw(record, "seq"),
                        json_spirit::object_get_int64_or_throw(record, "level"),
                        &json_spirit::object_get_str_or_throw(record, "uuid"),
                        &json_spirit::object_get_str_or_throw(record, "incarnation"), &set});
    }
  } catch (const std::exception& e) {
    why = e.what();
    return RESTORE_CHAIN_UNREADABLE;
  }
  // The set itself by its uuid: another set may carry its number.
  const auto top = std::find_if(all.begin(), all.end(), [&](const Set& s) { return *s.uuid == uuid; });
  // A uuid that matches a record with a different seq counts as broken, just as no match does.
  if (top == all.end() || top->seq != seq) {
    why = "the set is not in its incarnation";
    return RESTORE_CHAIN_BROKEN;
  }
  std::vector<Set> candidates;
  for (const Set& s : all)
    if (*s.incarnation == *top->incarnation && s.seq < seq) candidates.push_back(s);
  // The sort is newest first and stable, so records that share a seq sit next to each other in
  // catalog order, where the check at 191 can see them.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Set& a, const Set& b) { return a.seq > b.seq; });
  std::vector<const json_spirit::Value*> taken{top->record};
  int64_t level = top->level;
  // For example, with the top at level 2 and candidates seq 9 at level 1, seq 8 at level 2 and seq
  // 7 at level 0: 9 is taken, 8 is skipped (2 >= 1), 7 is taken and the loop ends. The chain is
  // then 7, 9, top.
  for (size_t i = 0; i < candidates.size() && level > 0; ++i) {
    if (candidates[i].level >= level) continue;
    // Which of two sets of one number the chain rests on cannot be told.
    const size_t next = i + 1;
    // Only a set that would be taken is checked, against both of its neighbours; a shared seq
    // among skipped sets does no harm.
    if ((next < candidates.size() && candidates[next].seq == candidates[i].seq) ||
        (i > 0 && candidates[i - 1].seq == candidates[i].seq)) {
      why = "two sets of the chain share seq " + std::to_string(candidates[i].seq);
      return RESTORE_CHAIN_BROKEN;
    }
    taken.push_back(candidates[i].record);
    level = candidates[i].level;
  }
  // A top set at level 0 never enters the loop, and its chain is that set alone.
  if (level != 0) {
    why = "no full backup under the set";
    return RESTORE_CHAIN_BROKEN;
  }
  chain.clear();
  // `taken` runs newest first; reversing it yields oldest first, and each record is copied into
  // `chain`.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) chain.push_back(**it);
  return RESTORE_CHAIN_OK;
}

}  // namespace ndmp
