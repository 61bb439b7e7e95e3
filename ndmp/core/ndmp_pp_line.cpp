/*
 * Builds one bounded text line in a caller's buffer by appending printf-style pieces. When a piece
 * does not fit, the line is cut to the buffer's end and its last three characters become "...". On
 * top of this sit the hex-list, marker, header-line and body-dispatch helpers. ndmp_pp_body gives
 * every printer a fresh line and replaces an out-of-range line request with a fixed marker.
 */
#include "ndmp/core/ndmp_pp_line.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ndmp/core/ndmp_msg_buf.h"
#include "ndmp/core/ndmp_pp.h"

namespace {

const char CUT_MARK[] = "...";

void mark_cut(ndmp_pp_line *line) {
  // The line is now full, so later appends have exactly one byte of room. With size 2048, len is
  // 2047 and "..." fills bytes 2044 to 2046.
  line->len = line->size - 1;
  size_t mark = sizeof CUT_MARK - 1;
  // A buffer shorter than four bytes is cut without the mark.
  if (line->len >= mark) memcpy(line->buf + line->len - mark, CUT_MARK, mark);
  line->buf[line->len] = '\0';
}

}  // namespace

void ndmp_pp_line_init(ndmp_pp_line *line, char *buf, size_t size) {
  line->buf = buf;
  line->size = size;
  line->len = 0;
  buf[0] = '\0';
}

void ndmp_pp_linef(ndmp_pp_line *line, const char *fmt, ...) {
  // room stays at least 1 because len never exceeds size - 1.
  size_t room = line->size - line->len;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line->buf + line->len, room, fmt, ap);
  va_end(ap);
  // On an encoding error, any partial output is dropped by terminating at the old length.
  if (n < 0) {
    line->buf[line->len] = '\0';
  } else if (static_cast<size_t>(n) >= room) {
    mark_cut(line);
  } else {
    line->len += static_cast<size_t>(n);
  }
}

// True once only the terminating byte is left, which is always the case after a cut.
bool ndmp_pp_line_full(const ndmp_pp_line *line) { return line->len + 1 >= line->size; }

const char *ndmp_pp_str(const char *text) { return text ? text : "(null)"; }

void ndmp_pp_hex_list(ndmp_pp_line *line, const char *label, u_int len, const char *bytes) {
  // A null pointer prints as an empty list, "label[0]={ }".
  if (!bytes) len = 0;
  ndmp_pp_linef(line, "%s[%u]={", label, len);
  // Stop at the end of the line, not of the bytes: they may be megabytes.
  for (u_int i = 0; i < len && !ndmp_pp_line_full(line); ++i) {
    ndmp_pp_linef(line, " %02x", static_cast<unsigned char>(bytes[i]));
  }
  // On a full line this append is cut again, and the mark remains.
  ndmp_pp_linef(line, " }");
}

int ndmp_pp_invalid_msg(ndmp_pp_line *line) {
  ndmp_pp_linef(line, "<<INVALID MSG>>");
  return -1;
}

int ndmp_pp_illegal_reply(ndmp_pp_line *line) {
  ndmp_pp_linef(line, "<<ILLEGAL REPLY>>");
  return 1;
}

int ndmp_pp_unimplemented(ndmp_pp_line *line) {
  ndmp_pp_linef(line, "<<unimplemented pp>>");
  return 1;
}

int ndmp_pp_body(ndmp_pp_body_fn printer, int message, const void *body, int lineno, char *buf) {
  // A null body is printed as an all-zero body. It is static so that it outlives the call.
  static const ndmp_msg_body never_decoded{};
  ndmp_pp_line line;
  ndmp_pp_line_init(&line, buf, NDMP_PP_LINE_SIZE);
  int n_lines = printer(&line, message, body ? body : &never_decoded, lineno);
  // Only a positive count is checked. With 3 lines, lineno 3 or -1 prints "--INVALID--". Results
  // of 0 and -1 keep the printer's own text.
  if (n_lines >= 1 && (lineno < 0 || lineno >= n_lines)) {
    ndmp_pp_line_init(&line, buf, NDMP_PP_LINE_SIZE);
    ndmp_pp_linef(&line, "--INVALID--");
  }
  return n_lines;
}

int ndmp_pp_header_line(ndmp_pp_line *line, const ndmp0_header *header,
                        const char *(*message_name)(int), const char *(*error_name)(int)) {
  const char *message = message_name(header->message);
  switch (header->message_type) {
    case NDMP0_MESSAGE_REQUEST:
      ndmp_pp_linef(line, "C %s %lu", message, static_cast<unsigned long>(header->sequence));
      return 1;
    case NDMP0_MESSAGE_REPLY:
      ndmp_pp_linef(line, "R %s %lu (%lu)", message,
                    static_cast<unsigned long>(header->reply_sequence),
                    static_cast<unsigned long>(header->sequence));
      // A reply without an error may be followed by body lines.
      if (header->error == NDMP0_NO_ERR) return 1;
      ndmp_pp_linef(line, " %s", error_name(header->error));
      return 0;
  }
  // The message name is looked up even for an invalid type, but it is not printed.
  ndmp_pp_linef(line, "??? INVALID MESSAGE TYPE");
  return -1;
}

// Always reports one line.
int ndmp_pp_error_only(ndmp_pp_line *line, const char *error_name) {
  ndmp_pp_linef(line, "error=%s", error_name);
  return 1;
}
