// A raw HTTP client as a hostile stranger uses one: a request sent a few
// bytes at a time, or followed by bytes without end, while the server's
// resident memory, threads and descriptors are watched.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace test {

// The resident memory of process `pid` in KiB, or -1.
long rss_kib(pid_t pid);
// The threads of process `pid` running now, or -1.
long thread_count(pid_t pid);
// The descriptors process `pid` holds open now, or -1.
long descriptor_count(pid_t pid);

struct Hostile_Exchange {
  size_t streamed = 0;  // bytes of the endless part the server took before it ended
  long grown_kib = 0;   // growth of the server's resident memory meanwhile
  std::string answer;   // all it sent, to the end of the connection
};

// Sends `request` to 127.0.0.1:`port` in pieces of `piece` bytes (0: all
// at once) with `pause_ms` between them, then up to `endless` bytes of 'a'
// while the server takes them; then reads the answer to the end of the
// connection. `server` is the process whose growth is measured, from
// before the first byte to after the last. Every wait is bounded.
Hostile_Exchange hostile_exchange(int port, pid_t server, const std::string& request, size_t endless,
                                  size_t piece = 0, int pause_ms = 0);

// A request against a server's head limits, and what must come of it.
struct Head_Case {
  const char* name;
  std::string request;
  size_t endless;      // bytes without a line end sent after it
  size_t piece;        // sent this many bytes at a time (0: at once)
  const char* status;  // null: refused (431) or closed
  bool cut;            // the server ends the connection long before `endless` is sent
  const char* says;    // in the answer
};

// Runs `c` against `port` (the server being process `server`): the answer
// as said, and the server grew by no more than a few MiB.
void expect_head_case(const Head_Case& c, int port, pid_t server);

}  // namespace test
