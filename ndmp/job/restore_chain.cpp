#include "ndmp/job/restore_chain.h"

#include <algorithm>
#include <vector>

#include "platform/json_value/json_object_get.h"

namespace ndmp {

Restore_Chain_Result restore_chain(const json_spirit::Array& sets, int64_t seq, json_spirit::Array& chain,
                                   std::string& why) {
  struct Set {
    int64_t seq;
    int64_t level;
    const json_spirit::Value* record;
  };
  std::vector<Set> candidates;
  try {
    for (const json_spirit::Value& set : sets) {
      const json_spirit::Object& record = set.get_obj();
      const int64_t set_seq = json_spirit::object_get_int64_or_throw(record, "seq");
      const int64_t level = json_spirit::object_get_int64_or_throw(record, "level");
      if (set_seq <= seq) candidates.push_back(Set{set_seq, level, &set});
    }
  } catch (const std::exception& e) {
    why = e.what();
    return RESTORE_CHAIN_UNREADABLE;
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Set& a, const Set& b) { return a.seq > b.seq; });
  if (candidates.empty() || candidates.front().seq != seq) {
    why = "the set is not in its incarnation";
    return RESTORE_CHAIN_BROKEN;
  }
  std::vector<const json_spirit::Value*> taken{candidates.front().record};
  int64_t level = candidates.front().level;
  for (size_t i = 1; i < candidates.size() && level > 0; ++i) {
    if (candidates[i].level >= level) continue;
    taken.push_back(candidates[i].record);
    level = candidates[i].level;
  }
  if (level != 0) {
    why = "no full backup under the set";
    return RESTORE_CHAIN_BROKEN;
  }
  chain.clear();
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) chain.push_back(**it);
  return RESTORE_CHAIN_OK;
}

}  // namespace ndmp
