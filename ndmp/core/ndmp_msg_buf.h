/*
 * One NDMP message of any version in memory, and a request/reply pair.
 * Only the header and the body travel; protocol_version and flags tell the
 * layers which table codes the body and who owns it.
 */
#ifndef NDMP_MSG_BUF_H
#define NDMP_MSG_BUF_H

#include "ndmp/core/ndmp_msg_body.h"

/* Bits of ndmp_msg_buf::flags. */
enum {
  /* The body belongs to someone else: never free it through its codec. */
  NDMNMB_FLAG_NO_FREE = 1,
  /* The message is neither answered nor sent. */
  NDMNMB_FLAG_NO_SEND = 2
};

struct ndmp_msg_buf {
  ndmp0_header header;
  unsigned char protocol_version;
  unsigned char flags;
  char _pad[2];
  union ndmp_msg_body body;
};

struct ndmp_xa_buf {
  struct ndmp_msg_buf request;
  struct ndmp_msg_buf reply;
};

/* The body codec of the message's version, number and type, or null. */
xdrproc_t ndmnmb_find_xdrproc(struct ndmp_msg_buf *msg);

/* Releases what decoding or translation allocated in the body, unless the
 * buffer does not own it, and clears the body: freeing twice is harmless. */
void ndmnmb_free(struct ndmp_msg_buf *msg);

/* The error word of a reply body in its version's own numbering: the first
 * word, but the second of the version 3 and 4 tape and data get-state
 * replies. */
ndmp9_error ndmnmb_get_reply_error_raw(struct ndmp_msg_buf *msg);
void ndmnmb_set_reply_error_raw(struct ndmp_msg_buf *msg, ndmp9_error raw_error);

/* The same in version 9 terms: versions 2, 3 and 4 translate, any other
 * version is taken as it is. */
ndmp9_error ndmnmb_get_reply_error(struct ndmp_msg_buf *msg);
void ndmnmb_set_reply_error(struct ndmp_msg_buf *msg, ndmp9_error err);

#endif
