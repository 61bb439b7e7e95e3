/*
 * The message tables: per protocol version, which XDR procedures code the
 * request and the reply body of each message number.
 */
#ifndef NDMP_XMT_H
#define NDMP_XMT_H

#include <rpc/rpc.h>

struct ndmp_xdr_message_table {
  int msg;                /* 0 ends a table */
  xdrproc_t xdr_request;  /* xdr_void when the request has no body */
  xdrproc_t xdr_reply;    /* null when the message is never answered */
};

extern const struct ndmp_xdr_message_table ndmp0_xdr_message_table[];
extern const struct ndmp_xdr_message_table ndmp2_xdr_message_table[];
extern const struct ndmp_xdr_message_table ndmp3_xdr_message_table[];
extern const struct ndmp_xdr_message_table ndmp4_xdr_message_table[];
extern const struct ndmp_xdr_message_table ndmp9_xdr_message_table[];

/* The row of `msg` in the table of `protocol_version` (0, 2, 3, 4 or 9), or
 * null for an unknown version or message. */
const struct ndmp_xdr_message_table *ndmp_xmt_lookup(int protocol_version, int msg);

#endif
