/*
 * Picks the connection to give up in one pass. Only eligible candidates are compared, and a
 * candidate whose peer was found gone ends the search at once.
 */
#include "platform/net/connection_to_give_up.h"

size_t connection_to_give_up(const std::vector<Give_Up_Candidate>& candidates, size_t held) {
  size_t chosen = NO_CONNECTION;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Give_Up_Candidate& c = candidates[i];
    if (!c.in_hand && c.looked && c.found == Waiting::PEER_GONE) return i;
    if (c.in_hand || (c.looked && c.found == Waiting::WHOLE_HEAD)) continue;
    // A stranger's connection is eligible only when its peer holds more than the newcomer's. For
    // example, with held 2, peers holding 2 or fewer are skipped.
    if (!c.own_peer && c.peer_held <= held) continue;
    if (chosen == NO_CONNECTION) {
      chosen = i;
      continue;
    }
    const Give_Up_Candidate& best = candidates[chosen];
    if (c.peer_held > best.peer_held || (c.peer_held == best.peer_held && c.heard < best.heard)) chosen = i;
  }
  return chosen;
}
