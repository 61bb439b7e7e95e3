/*
 * What the handlers of a filer's posts share: the tag character of the
 * post's connection, its texts made safe for one log line, and the reply
 * that is never sent.
 */
#ifndef NDMP_AGENT_NDMA_POST_TEXT_H
#define NDMP_AGENT_NDMA_POST_TEXT_H

#include "ndmp/core/ndmconn.h"
#include "ndmp/core/ndmp_msg_buf.h"

/* Marks the reply not to be sent; 0, the handler's result. */
int ndma_post_unanswered(struct ndmp_xa_buf *xa);

/* The second character of the connection's channel name ("#DA" gives
 * 'D'); '?' when the name is shorter. */
char ndma_post_tag_char(const struct ndmconn *conn);

/* A filer's text as one bounded line: control characters, DEL and the
 * backslash become "\xNN" escapes, so that no text can start or forge a
 * line of its own; a text that does not fit ends in "...". A null text is
 * empty. */
struct ndma_post_text {
  enum { SIZE = 1024 };
  char text[SIZE];

  explicit ndma_post_text(const char *raw);
};

#endif
