// Handlers of a filer's notifications and log posts to the control agent.
// None of them is answered.
#include <stdarg.h>
#include <stdio.h>

#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_post_text.h"

namespace {

// Turns a recovery status into the short word logged before the file name; a value outside the
// listed cases gets "n".
const char *recovery_status_word(ndmp9_recovery_status status) {
  switch (status) {
    case NDMP9_RECOVERY_SUCCESSFUL:
      return "OK";
    case NDMP9_RECOVERY_FAILED_PERMISSION:
      return "Bad Permission";
    case NDMP9_RECOVERY_FAILED_NOT_FOUND:
      return "Not found";
    case NDMP9_RECOVERY_FAILED_NO_DIRECTORY:
      return "No directory";
    case NDMP9_RECOVERY_FAILED_OUT_OF_MEMORY:
      return "Out of mem";
    case NDMP9_RECOVERY_FAILED_IO_ERROR:
      return "I/O error";
    case NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR:
      return "General error";
  }
  return "n";
}

// The tape agent posts why its storage failed before it pauses or answers;
// the control agent keeps the text for the job's failure and logs it
// whatever the session's log level.
void keep_tape_error(struct ndm_session *sess, const struct ndmconn *conn, const ndma_post_text &entry) {
  // Only posts from the session's tape connection are kept; a null connection or a post from
  // another connection leaves tape_error unchanged.
  if (conn == nullptr || conn != sess->plumb.tape) return;
  ndm_control_agent *ca = &sess->control_acb;
  // The text is already escaped and bounded by ndma_post_text, and snprintf cuts it to the field
  // and ends it with a NUL; each new error replaces the last.
  snprintf(ca->tape_error, sizeof ca->tape_error, "%s", entry.text);
  ndma_ace_logf(sess, nullptr, LM_ERROR, "Tape agent error: %s", entry.text);
}

}  // namespace

// Nothing is kept for this notice; the reply is only marked unsent.
int ndmp_sxa_notify_connected(struct ndm_session *, struct ndmp_xa_buf *xa, struct ndmconn *) {
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_notify_data_halted(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                struct ndmconn *) {
  // Only the count of halt notices is kept, not their bodies.
  sess->control_acb.pending_notify_data_halted++;
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_notify_mover_halted(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                 struct ndmconn *) {
  sess->control_acb.pending_notify_mover_halted++;
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_notify_mover_paused(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                 struct ndmconn *) {
  ndm_control_agent *ca = &sess->control_acb;
  ca->pending_notify_mover_paused++;
  // The latest body replaces any earlier one, while the count tells how many arrived.
  ca->last_notify_mover_paused = xa->request.body.ndmp9_notify_mover_paused_request_body;
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_notify_data_read(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                              struct ndmconn *) {
  ndm_control_agent *ca = &sess->control_acb;
  ca->pending_notify_data_read++;
  ca->last_notify_data_read = xa->request.body.ndmp9_notify_data_read_request_body;
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_log_file(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmp9_log_file_request *request = &xa->request.body.ndmp9_log_file_request_body;
  ndm_control_agent *ca = &sess->control_acb;
  // Room for the tag character, "LF" and the NUL; a channel named "#DA" gives "DLF".
  char tag[8];
  snprintf(tag, sizeof tag, "%cLF", ndma_post_tag_char(conn));
  // Success logs at level 1 and any failure at level 0, and the counters keep count equal to ok
  // plus error.
  const bool ok = request->recovery_status == NDMP9_RECOVERY_SUCCESSFUL;
  ndma_post_text name(request->name);
  ndma_logf(sess, tag, ok ? 1 : 0, "%s: %s", recovery_status_word(request->recovery_status),
            name.text);
  ca->recover_log_file_count++;
  if (ok)
    ca->recover_log_file_ok++;
  else
    ca->recover_log_file_error++;
  return ndma_post_unanswered(xa);
}

int ndmp2_sxa_log_log(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  char tag[32];
  // With the fixed kind "n", a post from "#DA" is tagged "DLMn", the tag ndmp_sxa_log_message
  // gives a NORMAL message.
  snprintf(tag, sizeof tag, "%cLM%s", ndma_post_tag_char(conn), "n");
  ndma_post_text entry(xa->request.body.ndmp2_log_log_request_body.entry);
  ndma_logf(sess, tag, 1, "LOG_LOG: '%s'", entry.text);
  // Version 2 posts carry no type; the tape agent posts only its errors.
  keep_tape_error(sess, conn, entry);
  return ndma_post_unanswered(xa);
}

int ndmp2_sxa_log_debug(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  char tag[32];
  snprintf(tag, sizeof tag, "%cLM%s", ndma_post_tag_char(conn), "d");
  ndma_post_text message(xa->request.body.ndmp2_log_debug_request_body.message);
  // Debug posts log at level 2 and are never kept as a tape error.
  ndma_logf(sess, tag, 2, "LOG_DEBUG: '%s'", message.text);
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_log_message(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                         struct ndmconn *conn) {
  ndmp9_log_message_request *request = &xa->request.body.ndmp9_log_message_request_body;
  const char *kind;
  int level;
  // Each log type gets a kind letter for the tag and a log level; an unknown type gets "?" and 16,
  // between WARNING's 32 and NORMAL's 8.
  switch (request->log_type) {
    case NDMP9_LOG_NORMAL:
      kind = "n";
      level = 8;
      break;
    case NDMP9_LOG_DEBUG:
      kind = "d";
      level = 4;
      break;
    case NDMP9_LOG_ERROR:
      kind = "e";
      level = 128;
      break;
    case NDMP9_LOG_WARNING:
      kind = "w";
      level = 32;
      break;
    default:
      kind = "?";
      level = 16;
      break;
  }
  char tag[32];
  snprintf(tag, sizeof tag, "%cLM%s", ndma_post_tag_char(conn), kind);
  ndma_post_text entry(request->entry);
  ndma_logf(sess, tag, level, "LOG_MESSAGE: '%s'", entry.text);
  // Unlike version 2 posts, only ERROR messages are kept as the tape agent's error.
  if (request->log_type == NDMP9_LOG_ERROR) keep_tape_error(sess, conn, entry);
  return ndma_post_unanswered(xa);
}
