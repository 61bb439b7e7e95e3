/*
 * Provides the shared allocation and conversion helpers. ndmp_translate_malloc charges the
 * thread's allocation budget, then calls the replaceable allocator. Every string converter goes
 * through concat, so each string it builds comes from that allocator. The validity converters use
 * all-ones as the absent value: that value becomes INVALID in version 9, and INVALID becomes that
 * value again on the way back.
 */
#include "ndmp/core/ndmp_translate_convert.h"

#include <cstdlib>

namespace {

constexpr u_long absent_u_long = 0xFFFFFFFFul;
constexpr ndmp9_u_quad absent_u_quad = ~ndmp9_u_quad(0);

// The pieces one after the other into a fresh string.
int concat(const char* const* pieces, const size_t* lens, int count, char** dstp) {
  size_t total = 0;
  for (int i = 0; i < count; i++) total += lens[i];
  // One byte more than the pieces for the terminator; *dstp is set before the null check, so a
  // failed allocation leaves the destination null.
  char* p = static_cast<char*>(ndmp_translate_malloc(total + 1));
  *dstp = p;
  if (p == nullptr) return -1;
  for (int i = 0; i < count; i++) {
    // A piece of length 0 is never read, so a null piece that length() counted as 0 is never
    // touched.
    if (lens[i] > 0) memcpy(p, pieces[i], lens[i]);
    p += lens[i];
  }
  *p = '\0';
  return 0;
}

size_t length(const char* s) { return s != nullptr ? strlen(s) : 0; }

}  // namespace

// Tests can swap this pointer to make allocations fail; whatever it returns is released with
// free().
void* (*ndmp_translate_allocator)(size_t size) = malloc;

// Charged to the budget of the record being translated, if there is one.
void* ndmp_translate_malloc(size_t size) {
  // A charge the budget refuses fails like an exhausted heap, before the allocator is called.
  if (!ndmp_alloc_budget_charge(size)) return nullptr;
  return ndmp_translate_allocator(size);
}

int convert_valid_u_long_to_9(const u_long* src, ndmp9_valid_u_long* dst) {
  dst->value = *src;
  // The value is kept even when it is invalid, so 0xFFFFFFFF becomes invalid here and comes back
  // as 0xFFFFFFFF through convert_valid_u_long_from_9.
  dst->valid = *src == absent_u_long ? NDMP9_VALIDITY_INVALID : NDMP9_VALIDITY_VALID;
  return 0;
}

int convert_valid_u_long_from_9(const ndmp9_valid_u_long* src, u_long* dst) {
  *dst = src->valid != NDMP9_VALIDITY_INVALID ? src->value : absent_u_long;
  return 0;
}

int convert_invalid_u_long_9(ndmp9_valid_u_long* dst) {
  dst->value = absent_u_long;
  dst->valid = NDMP9_VALIDITY_INVALID;
  return 0;
}

int convert_valid_u_quad_to_9(const ndmp9_u_quad* src, ndmp9_valid_u_quad* dst) {
  dst->value = *src;
  dst->valid = *src == absent_u_quad ? NDMP9_VALIDITY_INVALID : NDMP9_VALIDITY_VALID;
  return 0;
}

int convert_valid_u_quad_from_9(const ndmp9_valid_u_quad* src, ndmp9_u_quad* dst) {
  *dst = src->valid != NDMP9_VALIDITY_INVALID ? src->value : absent_u_quad;
  return 0;
}

int convert_invalid_u_quad_9(ndmp9_valid_u_quad* dst) {
  dst->value = absent_u_quad;
  dst->valid = NDMP9_VALIDITY_INVALID;
  return 0;
}

ndmp9_u_quad convert_exactly_valid_u_quad_from_9(const ndmp9_valid_u_quad* src) {
  // Stricter than convert_valid_u_quad_from_9: any validity other than VALID gives all ones.
  return src->valid == NDMP9_VALIDITY_VALID ? src->value : absent_u_quad;
}

int convert_strdup(const char* src, char** dstp) {
  *dstp = nullptr;
  if (src == nullptr) return 0;
  size_t len = strlen(src);
  return concat(&src, &len, 1, dstp);
}

int convert_strndup(const char* src, size_t n, char** dstp) {
  // strnlen stops at n, so "abcdef" with n 3 gives "abc"; a null source gives an empty string, not
  // a null one as in convert_strdup.
  size_t len = src != nullptr ? strnlen(src, n) : 0;
  return concat(&src, &len, 1, dstp);
}

int convert_strcat3(const char* a, const char* b, const char* c, char** dstp) {
  const char* pieces[] = {a, b, c};
  size_t lens[] = {length(a), length(b), length(c)};
  return concat(pieces, lens, 3, dstp);
}
