// The control agent's media steps. The simulated tape is one medium:
// there is never a next one to load.
#include <stdint.h>
#include <unistd.h>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/core/ndmp_enum_str.h"

namespace {

// Seconds between two tries to open the tape.
const unsigned OPEN_RETRY_PAUSE = 10;

const char *device(ndm_session *sess) {
  const char *d = sess->control_acb.job.tape_device;
  // A job without a device logs an empty name rather than passing null to the log format.
  return d ? d : "";
}

const char *mode_text(ndm_session *sess) {
  // Any mode other than read/write is logged as read-only.
  return sess->control_acb.tape_mode == NDMP9_TAPE_RDWR_MODE ? "read/write" : "read-only";
}

}  // namespace

int ndmca_media_load_first(struct ndm_session *sess) {
  // The index is reset, but with one medium it is never used to pick another.
  sess->control_acb.cur_media_ix = 0;
  return ndmca_media_load_current(sess);
}

// Always -1: there is no next medium to load.
int ndmca_media_load_next(struct ndm_session *) { return -1; }

int ndmca_media_load_current(struct ndm_session *sess) {
  if (ndmca_media_open_tape(sess) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to load current media: failed to open tapes");
    return -1;
  }
  // Marked loaded before the rewind, so that the best-effort unload on a failed rewind still
  // rewinds, ejects and closes the opened tape.
  sess->control_acb.media_is_loaded = 1;
  if (ndmca_media_mtio_tape(sess, NDMP9_MTIO_REW, 1, nullptr) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to load current media: failed to rewind tapes");
    ndmca_media_unload_best_effort(sess);
    return -1;
  }
  return 0;
}

int ndmca_media_open_tape(struct ndm_session *sess) {
  ndma_ace_logf(sess, nullptr, LM_INFO, "Opening tape drive %s %s", device(sess), mode_text(sess));
  const unsigned limit = sess->control_acb.job.tape_timeout;
  int rc = -1;
  // Tries come at 0, 10, 20 seconds and so on while waited does not pass the limit: a tape_timeout
  // of 25 gives three tries with two ten-second pauses, and 0 gives one try.
  for (unsigned waited = 0; waited <= limit; waited += OPEN_RETRY_PAUSE) {
    if (waited > 0) {
      ndma_ace_logf(sess, nullptr, LM_INFO, "Pausing ten seconds before retry (%u/%u)", waited, limit);
      sleep(OPEN_RETRY_PAUSE);
    }
    rc = ndmca_tape_open(sess);
    if (rc == 0) break;
  }
  if (rc) ndma_ace_logf(sess, nullptr, LM_ERROR, "failed open tape drive %s %s", device(sess), mode_text(sess));
  return rc;
}

int ndmca_media_close_tape(struct ndm_session *sess) {
  ndma_ace_logf(sess, nullptr, LM_INFO, "Closing tape drive %s", device(sess));
  int rc = ndmca_tape_close(sess);
  if (rc) ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to close tape drive %s", device(sess));
  return rc;
}

int ndmca_media_unload_current(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  // Nothing loaded means nothing to undo; the tape is not touched.
  if (!ca->media_is_loaded) return 0;
  // The steps stop at the first failure, and media_is_loaded stays 1 so a later unload can try
  // again.
  if (ndmca_media_mtio_tape(sess, NDMP9_MTIO_REW, 1, nullptr) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to unload current media: failed to rewind tapes");
    return -1;
  }
  if (ca->job.use_eject && ndmca_media_mtio_tape(sess, NDMP9_MTIO_OFF, 1, nullptr) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to unload current media: Failed to eject tape");
    return -1;
  }
  if (ndmca_media_close_tape(sess) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to unload current media: Failed to close tape");
    return -1;
  }
  ca->media_is_loaded = 0;
  return 0;
}

// Unlike ndmca_media_unload_current, every step runs even after a failure, and the medium is
// marked unloaded either way; -1 tells that at least one step failed.
int ndmca_media_unload_best_effort(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  if (!ca->media_is_loaded) return 0;
  int errors = 0;
  if (ndmca_media_mtio_tape(sess, NDMP9_MTIO_REW, 1, nullptr) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to unload current media best: failed to rewind tapes");
    errors++;
  }
  if (ca->job.use_eject && ndmca_media_mtio_tape(sess, NDMP9_MTIO_OFF, 1, nullptr) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to unload current media best: failed to eject tapes");
    errors++;
  }
  if (ndmca_media_close_tape(sess) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Failed to unload current media best: failed to close tapes");
    errors++;
  }
  ca->media_is_loaded = 0;
  return errors ? -1 : 0;
}

int ndmca_media_mtio_tape(struct ndm_session *sess, ndmp9_tape_mtio_op op, uint32_t count, uint32_t *resid) {
  if (op == NDMP9_MTIO_REW)
    ndma_ace_logf(sess, nullptr, LM_INFO, "Commanding tape drive to rewind");
  else if (op == NDMP9_MTIO_OFF)
    ndma_ace_logf(sess, nullptr, LM_INFO, "Commanding tape drive to eject (go offline)");
  else
    ndma_ace_logf(sess, nullptr, LM_INFO, "Commanding tape drive to %s %u times", ndmp9_tape_mtio_op_to_str(op),
                  count);
  return ndmca_tape_mtio(sess, op, count, resid);
}

int ndmca_media_write_filemarks(struct ndm_session *sess) {
  // Two filemarks are written in one request.
  int rc = ndmca_media_mtio_tape(sess, NDMP9_MTIO_EOF, 2, nullptr);
  if (rc) ndma_ace_logf(sess, nullptr, LM_NOTICE, "failed to write media filemarks");
  return rc;
}

int ndmca_media_set_window_current(struct ndm_session *sess) {
  // The window starts at 0 and spans the largest length, so the whole medium lies inside it.
  int rc = ndmca_mover_set_window(sess, 0, UINT64_MAX);
  if (rc) ndma_ace_logf(sess, nullptr, LM_ERROR, "failed to set media window");
  // The job's last window offset is always 0 here: nothing to keep.
  return rc;
}
