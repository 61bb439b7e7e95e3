// The snoop printers driven as the connection drives them, and small
// helpers to build bodies by hand.
#pragma once

#include <string>
#include <vector>

#include "ndmp/core/ndmp_pp.h"

namespace test {

struct Printed {
  int result = 0;                  // what the first call returned
  std::vector<std::string> lines;  // the lines the caller logs
  bool same_result = true;         // every call returned the same count
};

enum class Side { request, reply };

// Asks for lines 0, 1, ... until the line number reaches the returned count
// or a call returns 0, as the connection's snoop loop does.
inline Printed print_body(Side side, int vers, int message, const void* body) {
  Printed out;
  char buf[NDMP_PP_LINE_SIZE];
  for (int lineno = 0;; ++lineno) {
    int n = side == Side::request ? ndmp_pp_request(vers, message, body, lineno, buf)
                                  : ndmp_pp_reply(vers, message, body, lineno, buf);
    if (lineno == 0) out.result = n;
    if (n != out.result) out.same_result = false;
    if (n == 0) break;
    out.lines.push_back(buf);
    if (lineno + 1 >= n || lineno > 100000) break;
  }
  return out;
}

// One line and the count returned with it.
struct Line {
  int result;
  std::string text;
};

inline Line print_line(Side side, int vers, int message, const void* body, int lineno) {
  char buf[NDMP_PP_LINE_SIZE];
  int n = side == Side::request ? ndmp_pp_request(vers, message, body, lineno, buf)
                                : ndmp_pp_reply(vers, message, body, lineno, buf);
  return {n, buf};
}

// Bodies hold mutable C strings; the printers never write through them.
inline char* str(const char* text) { return const_cast<char*>(text); }

}  // namespace test
