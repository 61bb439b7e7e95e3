/*
 * Converters that every version's translators share: validity-tagged
 * numbers, strings, and arrays. Whatever they store in a destination comes
 * from ndmp_translate_malloc, so the XDR free walk of the destination's
 * codec releases it with free().
 *
 * Results: 0 done, negative cannot be translated, positive translated with
 * that many values passed through unchanged.
 */
#ifndef NDMP_TRANSLATE_CONVERT_H
#define NDMP_TRANSLATE_CONVERT_H

#include <stddef.h>
#include <string.h>

#include "ndmp/core/ndmp9_xdr.h"

/* What ndmp_translate_malloc asks for memory; malloc unless a test makes
 * allocations fail. Whatever it returns must be released by free(). An
 * allocation past the thread's heap budget (ndmp_xdr_common.h) fails as if
 * memory had run out. */
extern void* (*ndmp_translate_allocator)(size_t size);
void* ndmp_translate_malloc(size_t size);

/* The wires write an absent 32-bit number as 0xFFFFFFFF, an absent 64-bit
 * one as all ones. */
int convert_valid_u_long_to_9(const u_long* src, ndmp9_valid_u_long* dst);
int convert_valid_u_long_from_9(const ndmp9_valid_u_long* src, u_long* dst);
int convert_invalid_u_long_9(ndmp9_valid_u_long* dst);
int convert_valid_u_quad_to_9(const ndmp9_u_quad* src, ndmp9_valid_u_quad* dst);
int convert_valid_u_quad_from_9(const ndmp9_valid_u_quad* src, ndmp9_u_quad* dst);
int convert_invalid_u_quad_9(ndmp9_valid_u_quad* dst);

/* The value when it is known to be valid, all ones otherwise. */
ndmp9_u_quad convert_exactly_valid_u_quad_from_9(const ndmp9_valid_u_quad* src);

/* A null source gives a null copy. -1, with *dstp null, when the copy cannot
 * be allocated. */
int convert_strdup(const char* src, char** dstp);

/* At most the first n characters of src. */
int convert_strndup(const char* src, size_t n, char** dstp);

/* a, b and c one after the other into a fresh string (null pieces count as
 * empty). */
int convert_strcat3(const char* a, const char* b, const char* c, char** dstp);

/* A zeroed array of n elements whose count is stored together with it, so
 * that the free walk never meets a count without its elements. No array
 * for n == 0. -1, leaving the array null and the count 0, when it cannot be
 * allocated. */
template <typename T>
int ndmp_translate_array(u_int n, T** valp, u_int* lenp) {
  *valp = nullptr;
  *lenp = 0;
  if (n == 0) return 0;
  void* p = ndmp_translate_malloc(static_cast<size_t>(n) * sizeof(T));
  if (p == nullptr) return -1;
  memset(p, 0, static_cast<size_t>(n) * sizeof(T));
  *valp = static_cast<T*>(p);
  *lenp = n;
  return 0;
}

/* Translates n entries into an array of the same length with `one`. Stops
 * at the first that fails; the entries not reached stay zeroed. */
template <typename S, typename D, typename Fn>
int ndmp_translate_vec(const S* src, D* dst, u_int n, Fn one) {
  if (n > 0) memset(dst, 0, static_cast<size_t>(n) * sizeof(D));
  int passed = 0;
  for (u_int i = 0; i < n; i++) {
    int rc = one(&src[i], &dst[i]);
    if (rc < 0) return rc;
    passed += rc;
  }
  return passed;
}

/* Allocates the destination array of n entries and translates into it. */
template <typename S, typename D, typename Fn>
int ndmp_translate_vec_dup(const S* src, u_int n, D** valp, u_int* lenp, Fn one) {
  if (ndmp_translate_array(n, valp, lenp) < 0) return -1;
  return ndmp_translate_vec(src, *valp, n, one);
}

#endif
