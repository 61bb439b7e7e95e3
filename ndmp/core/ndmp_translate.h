/*
 * Translation of message bodies between the wire versions (2, 3, 4) and
 * version 9, the only form agent logic sees. Each wire version has a table
 * that pairs its message numbers with version 9 numbers and names the four
 * translators of each message.
 *
 * A translator reads the source body, never changing it, and fills the
 * zeroed destination body with fresh allocations that the destination's
 * codec frees. It returns 0 when done, a negative value when the body
 * cannot be translated, and a positive value when it was translated with
 * that many enumeration values passed through unchanged. Callers act only
 * on negative results.
 */
#ifndef NDMP_TRANSLATE_H
#define NDMP_TRANSLATE_H

#include "ndmp/core/ndmp9_xdr.h"

typedef int (*reqrep_xlate_fn)(const void* src, void* dst);

/* One row of a translation table; no message number occurs twice in a
 * table in either column. */
struct reqrep_xlate {
  int vx_message;           /* number in the wire version */
  ndmp9_message v9_message; /* 0 ends a table */
  reqrep_xlate_fn request_xto9;
  reqrep_xlate_fn request_9tox;
  reqrep_xlate_fn reply_xto9;
  reqrep_xlate_fn reply_9tox;
};

struct reqrep_xlate_version {
  int protocol_version; /* 0 ends the table */
  const struct reqrep_xlate* reqrep_xlate_table;
};

extern const struct reqrep_xlate ndmp2_reqrep_xlate_table[];
extern const struct reqrep_xlate ndmp3_reqrep_xlate_table[];
extern const struct reqrep_xlate ndmp4_reqrep_xlate_table[];
extern const struct reqrep_xlate_version reqrep_xlate_version_table[];

/* The table of a wire version, or null (versions 0, 9 and unknown ones). */
const struct reqrep_xlate* reqrep_xlate_lookup_version(int protocol_version);

/* The row of a version 9 or wire message number in a table, or null: the
 * message is not offered in that version. */
const struct reqrep_xlate* ndmp_reqrep_by_v9(const struct reqrep_xlate* table, int v9_message);
const struct reqrep_xlate* ndmp_reqrep_by_vx(const struct reqrep_xlate* table, int vx_message);

/* Runs translator `fn` with its allocations charged to `budget` (null: no
 * limit), normally the receiving connection's recv_budget, so that decoding
 * and translating one record stay within a bound set by its size. On a
 * negative result the destination is released through `dst_codec` (null:
 * a body without allocations) and left zeroed. */
int ndmp_translate_within(reqrep_xlate_fn fn, const void* src, void* dst, xdrproc_t dst_codec,
                          size_t dst_size, struct ndmp_alloc_budget* budget);

/* For a body that does not exist: does nothing. */
int ndmp_xtox_no_arguments(const void* vxbody, void* v9body);

/* A table slot for a translator of typed bodies, int fn(const S*, D*). */
template <typename Fn>
struct reqrep_xlate_bodies;
template <typename S, typename D>
struct reqrep_xlate_bodies<int (*)(const S*, D*)> {
  typedef S src;
  typedef D dst;
};
template <auto Fn>
int reqrep_xlate_call(const void* src, void* dst) {
  typedef reqrep_xlate_bodies<decltype(Fn)> bodies;
  return Fn(static_cast<const typename bodies::src*>(src), static_cast<typename bodies::dst*>(dst));
}

/* Declares the two translators of one body between wire version V and
 * version 9: ndmp_Vto9_<body> and ndmp_9toV_<body>. */
#define NDMP_DECLARE_XLATE_PAIR(V, body, vx_type, v9_type) \
  int ndmp_##V##to9_##body(const vx_type* src, v9_type* dst); \
  int ndmp_9to##V##_##body(const v9_type* src, vx_type* dst);

#endif
