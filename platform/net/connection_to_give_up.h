/*
 * Which connection a full listener gives up for a newcomer: the choice
 * alone, from what the server knows of each connection still sending its
 * request, so that a table can drive it. Looking at the sockets is the
 * server's.
 */
#ifndef PLATFORM_NET_CONNECTION_TO_GIVE_UP_H
#define PLATFORM_NET_CONNECTION_TO_GIVE_UP_H

#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/net/bounded_head.h"

struct Give_Up_Candidate {
  size_t peer_held;  // connections its peer holds
  bool own_peer;     // its peer is the newcomer's
  std::chrono::steady_clock::time_point heard;  // when its peer was last heard from
  bool in_hand;      // its request is the server's to answer
  bool looked;       // its socket was looked at for this choice
  Waiting found;     // what that look found
};

const size_t NO_CONNECTION = static_cast<size_t>(-1);

// The candidate to give up for a newcomer whose peer holds `held`
// connections, or NO_CONNECTION. Of the peer holding the most (one holding
// more than the newcomer's, or else the newcomer's own), the one silent
// longest: shares never move apart, and neither a peer's own stalled
// connections nor strangers at every address keep out a request that comes
// whole. A request in hand, or whose whole head a look found waiting, is
// never given up; but a connection whose peer a look found gone goes
// first, whoever holds it: a flood of requests sent by callers that hung
// up at once must not fill the door against one that waits.
size_t connection_to_give_up(const std::vector<Give_Up_Candidate>& candidates, size_t held);

#endif
