/*
 * What the connection's own source files share and nobody else needs.
 */
#ifndef NDMCONN_INTERNAL_H
#define NDMCONN_INTERNAL_H

#include <string.h>

#include "ndmp/core/ndmconn.h"

/* Creates the record stream over the connection's socket, with the framing
 * state of a fresh stream. 0, or -1 when it cannot be allocated. */
int ndmconn_record_create(struct ndmconn *conn);

/* Drops the record stream with whatever it buffered and creates it anew;
 * a failure leaves the channel at end of file with an error. */
void ndmconn_record_reset(struct ndmconn *conn);

/* After a failed encode the stream still holds the unsent part of the
 * record: drop it so the next message is not glued to it. When part of the
 * record already went out, or the input is amid a record, the connection
 * is beyond repair and its channel is ended with an error. */
void ndmconn_record_discard_output(struct ndmconn *conn);

/* Ends the channel with an error; `err_no` 0 is kept as -1. A channel
 * that already ended with an error keeps its first cause. */
void ndmconn_fail_channel(struct ndmconn *conn, int err_no);

/* A text field of an agent record as a C string, even when the field
 * fills its whole array. */
template <size_t N>
struct ndmagent_text {
  char s[N + 1];
  explicit ndmagent_text(const char (&field)[N]) {
    memcpy(s, field, N);
    s[N] = '\0';
  }
};

#endif
