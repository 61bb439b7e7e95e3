/*
 * Implements the post helpers: marking a reply unsent, choosing a connection's tag character, and
 * building the escaped, bounded line of a filer's text.
 */
#include "ndmp/agent/ndma_post_text.h"

#include <stdio.h>
#include <string.h>

int ndma_post_unanswered(struct ndmp_xa_buf *xa) {
  xa->reply.flags |= NDMNMB_FLAG_NO_SEND;
  return 0;
}

char ndma_post_tag_char(const struct ndmconn *conn) {
  const char *name = conn ? conn->chan.name : nullptr;
  if (name == nullptr || name[0] == '\0' || name[1] == '\0') return '?';
  return name[1];
}

ndma_post_text::ndma_post_text(const char *raw) {
  static const char ELLIPSIS[] = "...";
  // At most 1020 characters of text, leaving the 4 bytes of "..." and its NUL.
  const size_t room = SIZE - sizeof ELLIPSIS;  // kept for the mark of a cut
  size_t n = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(raw ? raw : "");
  for (; *p; ++p) {
    const unsigned char c = *p;
    const bool escaped = c < 0x20 || c == 0x7f || c == '\\';
    const size_t width = escaped ? 4 : 1;
    // An escape that would not fit whole ends the copy instead of being split.
    if (n + width > room) break;
    if (escaped) {
      snprintf(text + n, 5, "\\x%02x", c);
    } else {
      text[n] = static_cast<char>(c);
    }
    n += width;
  }
  if (*p) {
    memcpy(text + n, ELLIPSIS, sizeof ELLIPSIS);
  } else {
    text[n] = '\0';
  }
}
