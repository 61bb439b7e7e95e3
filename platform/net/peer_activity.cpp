/*
 * Records when a connection's peer last sent something and whether the server or the peer is
 * holding up its request.
 */
#include "platform/net/peer_activity.h"

#include <algorithm>

void Peer_Activity::peeked(size_t waiting) {
  // Only growth counts as heard: a peek that finds the same 10 bytes again leaves the time as it
  // was.
  if (waiting > seen_.exchange(waiting)) heard_now();
}

void Peer_Activity::taken() {
  seen_ = 0;
  heard_now();
}

void Peer_Activity::head_whole(size_t bytes) {
  head_left_ = bytes;
  in_hand_ = true;
  heard_now();
}

void Peer_Activity::delivered(size_t bytes) {
  if (head_left_ == 0) {
    in_hand_ = false;
    return;
  }
  head_left_ -= std::min(bytes, head_left_);
}

void Peer_Activity::awaiting_peer() {
  if (head_left_ == 0) in_hand_ = false;
}

void Peer_Activity::heard_now() { heard_ = Clock::now().time_since_epoch().count(); }
