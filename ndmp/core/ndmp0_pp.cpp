// Body lines of the version-neutral messages.
#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_pp.h"
#include "ndmp/core/ndmp_pp_line.h"

namespace {

// Writes the single line of a version 0 request body and returns how many lines the body has, so
// the line number is not needed.
int pp_request(ndmp_pp_line *line, int message, const void *body, int) {
  switch (message) {
    case NDMP0_CONNECT_OPEN: {
      auto *p = static_cast<const ndmp0_connect_open_request *>(body);
      ndmp_pp_linef(line, "version=%d", p->protocol_version);
      return 1;
    }
    // Close carries no body, so it has zero lines.
    case NDMP0_CONNECT_CLOSE:
      return 0;
    case NDMP0_NOTIFY_CONNECTED: {
      auto *p = static_cast<const ndmp0_notify_connected_request *>(body);
      ndmp_pp_linef(line, "reason=%s protocol_version=%d text_reason='%s'",
                    ndmp0_connect_reason_to_str(p->reason), p->protocol_version,
                    ndmp_pp_str(p->text_reason));
      return 1;
    }
  }
  // Any message not listed goes to the shared invalid-message printer.
  return ndmp_pp_invalid_msg(line);
}

int pp_reply(ndmp_pp_line *line, int message, const void *body, int) {
  switch (message) {
    case NDMP0_CONNECT_OPEN: {
      auto *p = static_cast<const ndmp0_connect_open_reply *>(body);
      return ndmp_pp_error_only(line, ndmp0_error_to_str(p->error));
    }
    case NDMP0_NOTIFY_CONNECTED:
      // Notify-connected is never answered, so a reply to it prints as illegal.
      return ndmp_pp_illegal_reply(line);
  }
  return ndmp_pp_invalid_msg(line);
}

}  // namespace

// Both entry points hand this file's printer, the caller's line number and buffer to ndmp_pp_body.
int ndmp0_pp_request(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_request, message, body, lineno, buf);
}

int ndmp0_pp_reply(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_reply, message, body, lineno, buf);
}
