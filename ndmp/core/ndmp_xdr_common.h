/*
 * What every generated NDMP codec relies on beyond the XDR library: the
 * 64-bit quantities of each version and the bounded decoders of strings,
 * byte arrays and arrays. C, because the generated codecs are C.
 */
#ifndef NDMP_XDR_COMMON_H
#define NDMP_XDR_COMMON_H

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

#ifdef __cplusplus
}
#endif

#endif
