#ifndef PLATFORM_YAJL_SURROGATE_CHECK_H
#define PLATFORM_YAJL_SURROGATE_CHECK_H

#include <cstddef>

// yajl turns a lone high surrogate escape into '?' and pairs a high one
// with any following escape; this refuses both before yajl sees them.
// Tracks strings only as far as valid JSON needs: yajl refuses the rest.
// Text may come in pieces: the state carries over from one to the next.
class Surrogate_Checker {
 public:
  // The offset in `p` of the first byte that breaks a pair, or `n`.
  size_t scan(const char* p, size_t n);

 private:
  enum State { OUTSIDE, INSIDE, ESCAPE, HEX, WANT_BACKSLASH, WANT_U };

  bool step(unsigned char c);
  bool hex(unsigned char c);

  State state_ = OUTSIDE;
  unsigned code_ = 0;
  int digits_ = 0;
  bool want_low_ = false;
};

#endif
