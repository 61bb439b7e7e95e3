/*
 * What every generated NDMP codec relies on beyond the XDR library: the
 * 64-bit quantities of each version and the bounded decoders of strings,
 * byte arrays and arrays. C, because the generated codecs are C.
 */
#ifndef NDMP_XDR_COMMON_H
#define NDMP_XDR_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <rpc/rpc.h>

/* Generated enumerations take any 32-bit value from the wire (C++ only;
 * in C every enumeration already does). */
#ifdef __cplusplus
#define NDMP_ENUM_BASE : int
#else
#define NDMP_ENUM_BASE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A 64-bit quantity is a plain integer in memory; the wire carries it as two
 * 32-bit words, high word first (the same bytes as an XDR unsigned hyper). */
typedef uint64_t ndmp2_u_quad;
typedef uint64_t ndmp3_u_quad;
typedef uint64_t ndmp4_u_quad;
typedef uint64_t ndmp9_u_quad;

bool_t xdr_ndmp2_u_quad(XDR *xdrs, ndmp2_u_quad *objp);
bool_t xdr_ndmp3_u_quad(XDR *xdrs, ndmp3_u_quad *objp);
bool_t xdr_ndmp4_u_quad(XDR *xdrs, ndmp4_u_quad *objp);
bool_t xdr_ndmp9_u_quad(XDR *xdrs, ndmp9_u_quad *objp);

/* Drop-in replacements for xdr_string, xdr_bytes and xdr_array. Encoding and
 * freeing behave as the library's; decoding refuses a length or count that
 * the bytes left in the record cannot hold, so a short hostile record cannot
 * make us allocate gigabytes. After a failed decode the value is left in a
 * state that the XDR free walk releases completely. */
bool_t ndmp_xdr_string(XDR *xdrs, char **cpp, u_int maxsize);
bool_t ndmp_xdr_bytes(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize);
bool_t ndmp_xdr_array(XDR *xdrs, char **addrp, u_int *sizep, u_int maxsize,
                      u_int elsize, xdrproc_t elproc);

/* Bytes a decoder may still take from the stream, or UINT32_MAX when the
 * stream cannot tell (a record stream reading from a socket). */
u_int ndmp_xdr_bytes_left(XDR *xdrs);

/* The heap that decoding one received record, and translating what was
 * decoded, may take: NDMP_ALLOC_BUDGET_PER_BYTE times the record's bytes
 * plus NDMP_ALLOC_BUDGET_BASE. A record of many tiny items (empty strings,
 * empty entries) costs far more memory than wire bytes; past the budget the
 * decode or translation fails instead. Each allocation is charged with the
 * allocator's own overhead. A budget counts for the calling thread between
 * ndmp_alloc_budget_enter and ndmp_alloc_budget_leave; without one nothing
 * is charged. */
enum { NDMP_ALLOC_BUDGET_PER_BYTE = 8, NDMP_ALLOC_BUDGET_BASE = 1024 * 1024 };

struct ndmp_alloc_budget {
  /* The record's bytes, read as charges come, so that a record still
   * arriving is measured by what its marks announced so far. */
  const unsigned long *record_bytes;
  unsigned long long charged;         /* bytes charged so far */
  int exceeded;                       /* a charge was refused */
  struct ndmp_alloc_budget *outer;    /* the budget entered before, restored on leave */
  int depth;                          /* enters from inside the budget itself */
  /* Strings of the record whose bytes hold a NUL before their end: their C
   * text is shorter than what the peer sent. */
  unsigned cut_strings;
};

/* Starts a budget for the record whose size *record_bytes holds. */
void ndmp_alloc_budget_init(struct ndmp_alloc_budget *budget, const unsigned long *record_bytes);
/* Makes `budget` the thread's budget until the matching leave. */
void ndmp_alloc_budget_enter(struct ndmp_alloc_budget *budget);
void ndmp_alloc_budget_leave(struct ndmp_alloc_budget *budget);
/* Charges an allocation of `size` bytes to the thread's budget: TRUE when
 * it fits (or no budget counts), FALSE when it would exceed the budget. */
bool_t ndmp_alloc_budget_charge(size_t size);
/* Charges the growth of an allocation from `old_size` to `new_size` bytes. */
bool_t ndmp_alloc_budget_charge_growth(size_t old_size, size_t new_size);

#ifdef __cplusplus
}
#endif

#endif
