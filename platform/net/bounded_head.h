/*
 * A request's head (its request line and headers, up to the blank line)
 * looked at before the HTTP library reads it. The library grows a line
 * without limit and checks its length only once the line ends: a stranger
 * sending one endless line would hold as much memory as it sends. The head
 * is peeked at in the socket until it is whole, never taken from it, so
 * the library then reads it as it came; a head over the cap is refused
 * without the library seeing it.
 */
#ifndef PLATFORM_NET_BOUNDED_HEAD_H
#define PLATFORM_NET_BOUNDED_HEAD_H

#include <httplib.h>

#include <chrono>
#include <cstddef>

#include "platform/net/peer_activity.h"

// A head larger than this is answered 431.
const size_t MAX_HEAD_BYTES = 16 * 1024;

enum class Head_Wait {
  WHOLE,      // all of it waits in the socket, within the cap
  TOO_LARGE,  // the cap reached before its end
  ENDED,      // the peer closed, an error, or no head by the deadline
};

// Waits until the head of the request on `sock` is in its receive queue,
// waiting at most `idle_ms` for each new byte and never past `deadline`;
// `activity` (may be null) is told of each byte that comes.
Head_Wait wait_for_head(socket_t sock, std::chrono::steady_clock::time_point deadline, int idle_ms,
                        size_t max_bytes = MAX_HEAD_BYTES, Peer_Activity* activity = nullptr);

enum class Waiting {
  NOTHING_NEW,  // the peer sent nothing since last seen
  NEW_BYTES,    // it sent more, not yet a whole head
  WHOLE_HEAD,   // a whole head waits to be read: its wait is the server's
  PEER_GONE,    // the peer has ended its side: nobody waits for an answer
};

// Looks at what waits in `sock`, unread: bytes more than `activity` saw,
// and a whole head that nobody has read yet, count as heard now. A peer
// that has ended its side is gone, whatever it sent: a half-close is
// taken as leaving here as it is once the request is read.
Waiting look_at_waiting(socket_t sock, Peer_Activity& activity);

// Ends what `sock` sends, then drops what the peer still sends for a short
// while, up to a bound and never past `deadline`, so that an answer sent
// is not overtaken by the reset that bytes left unread would bring. The
// caller closes the socket.
void linger_after_answer(socket_t sock,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Answers 431 on `sock` and lingers after it. The caller closes the socket.
void refuse_head(socket_t sock);

#endif
