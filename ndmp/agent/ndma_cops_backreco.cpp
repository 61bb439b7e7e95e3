// The control agent's backup and recover: the order of their steps, the
// monitors that watch the two services run, and the shutdown that brings
// both back to idle.
#include <algorithm>

#include <stdio.h>

#include "common/monotonic_clock.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/core/ndmp_enum_str.h"

namespace {

// Passes of the start and shutdown monitors, and their wait in seconds.
const int SHORT_PASSES = 10;
// Carries out one backup or recover for the control agent: the operation sets the tape and mover
// modes, connects to the data and tape agents, loads the first medium and sets up the listen and
// the window, starts the data service, then runs its monitors in order. The start monitor waits
// for both services to leave idle; the backup or recover monitor watches them until both halt,
// loading the next medium on a fitting mover pause; the shutdown monitor, which runs whenever
// setup succeeded, collects the halt, unloads the tape, grades the result and stops both services
// back to idle. A flag set by ndmca_request_abort aborts both services at the next monitor pass.
const int SHORT_WAIT = 2;
// A running operation is looked at this often (seconds).
const int RUNNING_WAIT = 10;
// A recover's data-read requests are served first in these early passes.
const int EARLY_PASSES = 5;
// From this shutdown pass on, services that did not halt are aborted.
const int ABORT_FROM_PASS = 3;

// A monitor_max_count below 1 means the default of 1000 passes.
int pass_bound(ndm_session *sess) {
  return sess->param.monitor_max_count < 1 ? 1000 : sess->param.monitor_max_count;
}

int data_state(ndm_session *sess) { return sess->control_acb.data_state.state; }
int mover_state(ndm_session *sess) { return sess->control_acb.mover_state.state; }

// 0 when there is no tape connection, so the version tests in startup fall through to the mover
// listen, then the window.
int tape_version(ndm_session *sess) { return sess->plumb.tape ? sess->plumb.tape->protocol_version : 0; }

// A monitor pass waits at most this long on the session, so that a cancel
// from another thread is seen soon.
const int CANCEL_CHECK_WAIT = 1;

// True when a cancel was asked for: both services are told to abort, and
// the shutdown that follows collects their halt.
bool aborted_on_request(ndm_session *sess) {
  if (!sess->abort_requested.load()) return false;
  ndma_ace_logf(sess, nullptr, LM_NOTICE, "Operation cancelled on request, aborting");
  // A service already halted is not aborted again.
  if (data_state(sess) != NDMP9_DATA_STATE_HALTED) ndmca_data_abort(sess);
  if (mover_state(sess) != NDMP9_MOVER_STATE_HALTED) ndmca_mover_abort(sess);
  return true;
}

// Passes that saw the data service halted and the mover active.
struct Halted_Watch {
  int passes = 0;
  // bytes_moved seen on the last counted pass, to tell a draining mover from a stuck one.
  uint64_t mover_bytes = 0;
};

// The data service halted while the mover stays active: its stream may
// never end. A mover that still moves bytes is draining what it holds and
// is given its time; the grace counts only passes without progress. True
// when the grace is over and the operation must end.
bool data_halted_too_long(ndm_session *sess, Halted_Watch *watch) {
  ndma_ace_logf(sess, nullptr, LM_NOTICE, "DATA halted, MOVER active");
  const uint64_t moved = sess->control_acb.mover_state.bytes_moved;
  // Worked case: passes 1 and 2 see 100 bytes, pass 3 sees 500: the count restarts at 0 and
  // becomes 1, so a mover that keeps moving never uses up its grace.
  if (watch->passes > 0 && moved != watch->mover_bytes) watch->passes = 0;
  watch->mover_bytes = moved;
  // With a grace of 3 passes, the fourth pass in a row without progress returns true.
  if (++watch->passes <= NDMCA_DATA_HALTED_GRACE_PASSES) return false;
  ndma_ace_logf(sess, nullptr, LM_ERROR, "DATA halted, MOVER still active after %d passes, cancelling",
                NDMCA_DATA_HALTED_GRACE_PASSES);
  return true;
}

}  // namespace

// Any operation but backup or extract is refused with -1 before anything connects.
int ndmca_control_agent(struct ndm_session *sess) {
  switch (sess->control_acb.job.operation) {
    case NDM_JOB_OP_BACKUP:
      return ndmca_op_create_backup(sess);
    case NDM_JOB_OP_EXTRACT:
      return ndmca_op_recover_files(sess);
    default:
      ndma_ace_logf(sess, nullptr, LM_ERROR, "Job operation invalid");
      return -1;
  }
}

int ndmca_op_create_backup(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  // Backup opens the tape read-write with the mover in READ mode; recover below uses a read-only
  // tape with the mover in WRITE mode.
  ca->tape_mode = NDMP9_TAPE_RDWR_MODE;
  ca->mover_mode = NDMP9_MOVER_MODE_READ;
  ca->is_label_op = 0;

  int rc = ndmca_backup_recover_startup(sess);
  if (rc) return rc;
  rc = ndmca_data_start_backup(sess);
  if (rc == 0) rc = ndmca_monitor_startup(sess);
  if (rc == 0) rc = ndmca_monitor_backup(sess);
  // Shutdown runs even when the start or the monitor failed, so the services are brought back to
  // idle; an earlier failure code wins over its grade.
  int end = ndmca_monitor_shutdown(sess);
  return rc ? rc : end;
}

int ndmca_recover_result(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  // A recover that reported no LOG_FILE at all is not held against the job: 0.
  if (ca->recover_log_file_count <= 0) {
    ndma_ace_logf(sess, nullptr, LM_INFO, "DATA did not report any LOG_FILE messages");
    return 0;
  }
  int asked = ca->job.nlist_tab.n_nlist;
  ndma_ace_logf(sess, nullptr, LM_INFO, "LOG_FILE messages: %d OK, %d ERROR, total %d of %d",
                ca->recover_log_file_ok, ca->recover_log_file_error, ca->recover_log_file_count, asked);
  // A name that failed fails the result even when others were reported
  // OK as often as names were asked for ("/" alone covers many files).
  if (ca->recover_log_file_error > 0 || ca->recover_log_file_ok < asked) return 1;
  return 0;
}

int ndmca_op_recover_files(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  ca->tape_mode = NDMP9_TAPE_READ_MODE;
  ca->mover_mode = NDMP9_MOVER_MODE_WRITE;
  ca->is_label_op = 0;

  int rc = ndmca_backup_recover_startup(sess);
  if (rc) return rc;
  rc = ndmca_data_start_recover(sess);
  if (rc == 0) rc = ndmca_monitor_startup(sess);
  if (rc == 0) rc = ndmca_monitor_recover(sess);
  int end = ndmca_monitor_shutdown(sess);
  rc = rc ? rc : end;
  // Only a clean recover is graded by its LOG_FILE tallies, which can turn 0 into 1.
  if (rc == 0) rc = ndmca_recover_result(sess);
  return rc;
}

int ndmca_backup_recover_startup(struct ndm_session *sess) {
  int rc = ndmca_connect_data_agent(sess);
  if (rc == 0) rc = ndmca_connect_tape_agent(sess);
  if (rc == 0) rc = ndmca_mover_set_record_size(sess);
  if (rc == 0) rc = ndmca_media_load_first(sess);
  if (rc) return rc;

  const int version = tape_version(sess);
  // With swap_connect on a version 3 or 4 tape server the data service listens, otherwise the
  // mover does; version 4 sets the window before the listen, lower versions after it. A version 2
  // server with swap_connect takes the mover-listen path.
  if (sess->control_acb.swap_connect && version >= 3) {
    if (version == 4) {
      rc = ndmca_media_set_window_current(sess);
      if (rc == 0) rc = ndmca_data_listen(sess);
    } else {
      rc = ndmca_data_listen(sess);
      if (rc == 0) rc = ndmca_media_set_window_current(sess);
    }
  } else if (version == 4) {
    rc = ndmca_media_set_window_current(sess);
    if (rc == 0) rc = ndmca_mover_listen(sess);
  } else {
    rc = ndmca_mover_listen(sess);
    if (rc == 0) rc = ndmca_media_set_window_current(sess);
  }
  return rc;
}

// Returns 0 in every case; it ends at the deadline, on the first pending notice, or on a cancel.
int ndmca_mon_wait_for_something(struct ndm_session *sess, int max_delay_secs, int progress) {
  ndm_control_agent *ca = &sess->control_acb;
  // The deadline is on the monotonic clock, so wall-clock changes do not stretch or cut the wait.
  const int64_t deadline = monotonic_now_ms() + max_delay_secs * 1000LL;
  ndma_ace_logf(sess, nullptr, LM_DEBUG, "mon_wait_for_something() entered");
  for (;;) {
    // Remaining time is rounded up to whole seconds: 1500 ms left gives 2, 1 ms gives 1, and only
    // a remainder of 0 ms or less ends the loop.
    const long remaining = static_cast<long>((deadline - monotonic_now_ms() + 999) / 1000);
    if (remaining <= 0) break;
    // Halt notices are consumed here; data-read and mover-paused notices are only counted and left
    // set for the monitors that act on them.
    int notices = 0;
    if (ca->pending_notify_data_read) notices++;
    if (ca->pending_notify_data_halted) {
      ca->pending_notify_data_halted = 0;
      notices++;
    }
    if (ca->pending_notify_mover_paused) notices++;
    if (ca->pending_notify_mover_halted) {
      ca->pending_notify_mover_halted = 0;
      notices++;
    }
    // With a notice pending the step only polls; otherwise it waits at most CANCEL_CHECK_WAIT, so
    // the deadline and the cancel flag are looked at every second.
    ndma_session_quantum(sess, notices ? 0 : static_cast<int>(std::min<long>(remaining, CANCEL_CHECK_WAIT)));
    if (notices) {
      ndma_ace_logf(sess, nullptr, LM_DEBUG, "mon_wait_for_something() happened, resid=%ld", remaining);
      break;
    }
    if (sess->abort_requested.load()) break;
    // Each pass without a notice then reports the tape state, when progress was asked for.
    if (progress) ndmca_monitor_progress(sess);
  }
  return 0;
}

int ndmca_monitor_progress(struct ndm_session *sess) {
  // Without a notifier the tape state is not even fetched.
  if (sess->notifier == nullptr) return 0;
  int rc = ndmca_tape_get_state_no_tattle(sess);
  if (rc == 0) {
    // The notifier is handed a copy of the fetched state.
    ndmp9_tape_get_state_reply state = sess->control_acb.tape_state;
    sess->notifier->notify_tape_state(&state);
  }
  return rc;
}

int ndmca_monitor_get_states(struct ndm_session *sess) {
  int rc = 0;
  // A data or mover poll failure fails the result; the tape state is fetched too, but its failure
  // is ignored.
  if (ndmca_data_get_state(sess) < 0) rc = -1;
  if (ndmca_mover_get_state(sess) < 0) rc = -1;
  ndmca_tape_get_state_no_tattle(sess);
  return rc;
}

int ndmca_monitor_startup(struct ndm_session *sess) {
  ndma_ace_logf(sess, nullptr, LM_INFO, "Waiting for operation to start");
  // Up to SHORT_PASSES passes of SHORT_WAIT seconds, about 20 s, for both services to leave idle.
  for (int pass = 0; pass < SHORT_PASSES; pass++) {
    if (ndmca_monitor_get_states(sess) < 0) break;
    if (aborted_on_request(sess)) return -1;
    const int ds = data_state(sess);
    const int ms = mover_state(sess);
    if (ds == NDMP9_DATA_STATE_ACTIVE && ms == NDMP9_MOVER_STATE_ACTIVE) {
      ndma_ace_logf(sess, nullptr, LM_INFO, "Operation started");
      return 0;
    }
    // Both already halted counts as started: the operation ended before it was seen running, and
    // shutdown grades it.
    if (ds == NDMP9_DATA_STATE_HALTED && ms == NDMP9_MOVER_STATE_HALTED) return 0;
    // Data past idle with the mover past idle and listen is accepted with a notice; while either
    // still waits there, the loop waits on.
    if (ds != NDMP9_DATA_STATE_IDLE && ms != NDMP9_MOVER_STATE_IDLE && ms != NDMP9_MOVER_STATE_LISTEN) {
      ndma_ace_logf(sess, nullptr, LM_NOTICE, "Operation started in unusual fashion");
      return 0;
    }
    ndmca_mon_wait_for_something(sess, SHORT_WAIT, 0);
  }
  // A failed state poll ends here too, with -1.
  ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation failed to start");
  return -1;
}

int ndmca_monitor_backup(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  ndma_ace_logf(sess, nullptr, LM_INFO, "Monitoring backup");
  const int bound = pass_bound(sess);
  Halted_Watch halted;
  for (int i = 0; i < bound; i++) {
    // Waits 10 s between passes while things run, 2 s while a data halt is being timed.
    ndmca_mon_wait_for_something(sess, halted.passes ? NDMCA_DATA_HALTED_GRACE_WAIT : RUNNING_WAIT, 1);
    if (ndmca_monitor_get_states(sess) < 0) break;
    if (aborted_on_request(sess)) return -1;
    char est[NDMCA_DATA_EST_SIZE];
    ndmca_data_est(ca, est, sizeof est);
    const int ds = data_state(sess);
    const int ms = mover_state(sess);

    if (ds == NDMP9_DATA_STATE_ACTIVE && ms == NDMP9_MOVER_STATE_ACTIVE) {
      // -1 becomes 0 after the increment, so the pass bound counts only passes that are not both
      // active, and i == 0 marks the monitor's first pass or the first after both were last seen
      // active.
      i = -1;  // a running operation is watched without limit
      continue;
    }
    if (ms == NDMP9_MOVER_STATE_PAUSED) {
      // A paused mover with no new pause notice is left alone this pass, so each pause is handled
      // once.
      if (!ca->pending_notify_mover_paused) continue;
      ca->pending_notify_mover_paused = 0;
      const ndmp9_mover_pause_reason reason = ca->mover_state.pause_reason;
      ndma_ace_logf(sess, nullptr, LM_INFO, "Mover paused, reason=%s", ndmp9_mover_pause_reason_to_str(reason));
      // EOM and EOW call for the next medium, and so does EOF on a version 2 tape server; any
      // other reason, or a load that fails, aborts the mover.
      const bool next_medium = reason == NDMP9_MOVER_PAUSE_EOM || reason == NDMP9_MOVER_PAUSE_EOW ||
                               (reason == NDMP9_MOVER_PAUSE_EOF && tape_version(sess) == 2);
      if (next_medium && ndmca_monitor_load_next(sess) == 0) continue;
      ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation paused w/o remedy, cancelling");
      ndmca_mover_abort(sess);
      return -1;
    }
    if (ds == NDMP9_DATA_STATE_HALTED) {
      if (ms == NDMP9_MOVER_STATE_HALTED) {
        ndma_ace_logf(sess, nullptr, LM_INFO, "Operation done, cleaning up");
        ndmca_monitor_get_post_backup_env(sess);
        return 0;
      }
      if (data_halted_too_long(sess, &halted)) return -1;
      continue;
    }
    // Any state but a data halt restarts the halted grace.
    halted.passes = 0;
    if (ms == NDMP9_MOVER_STATE_HALTED && ds == NDMP9_DATA_STATE_ACTIVE) {
      ndma_ace_logf(sess, nullptr, LM_NOTICE, "MOVER halted, DATA active");
      continue;
    }
    // A mover that is not active here cancels only on the first pass after running; later such
    // passes only count toward the bound.
    if (ms != NDMP9_MOVER_STATE_ACTIVE && i == 0) {
      ndma_ace_logf(sess, nullptr, LM_WARNING, "Operation in unreasonable state, cancelling");
      return -1;
    }
  }
  // Reached when the pass bound runs out or a state poll fails.
  ndma_ace_logf(sess, nullptr, LM_NOTICE, "Operation monitoring mishandled, cancelling");
  return -1;
}

int ndmca_monitor_recover(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  ndma_ace_logf(sess, nullptr, LM_INFO, "Monitoring recover");
  const int bound = pass_bound(sess);
  Halted_Watch halted;
  for (int i = 0; i < bound; i++) {
    // A data-read notice is answered before the wait, so the mover starts reading at the offset
    // and length the data service asked for.
    if (ca->pending_notify_data_read) {
      ca->pending_notify_data_read = 0;
      const ndmp9_notify_data_read_request &want = ca->last_notify_data_read;
      if (ndmca_mover_read(sess, want.offset, want.length) != 0) {
        ndma_ace_logf(sess, nullptr, LM_ERROR, "data-read failed");
        return -1;
      }
      // In the first EARLY_PASSES passes a served read goes straight to the next pass, which
      // checks for another read notice before waiting.
      if (i < EARLY_PASSES) continue;
    }
    ndmca_mon_wait_for_something(sess, halted.passes ? NDMCA_DATA_HALTED_GRACE_WAIT : RUNNING_WAIT, 1);
    if (ndmca_monitor_get_states(sess) < 0) break;
    if (aborted_on_request(sess)) return -1;
    char est[NDMCA_DATA_EST_SIZE];
    ndmca_data_est(ca, est, sizeof est);
    const int ds = data_state(sess);
    const int ms = mover_state(sess);

    if (ds == NDMP9_DATA_STATE_ACTIVE && ms == NDMP9_MOVER_STATE_ACTIVE) {
      i = -1;
      continue;
    }
    if (ms == NDMP9_MOVER_STATE_PAUSED && ca->pending_notify_mover_paused) {
      ca->pending_notify_mover_paused = 0;
      const ndmp9_mover_pause_reason reason = ca->mover_state.pause_reason;
      ndma_ace_logf(sess, nullptr, LM_NOTICE, "Mover paused, reason=%s", ndmp9_mover_pause_reason_to_str(reason));
      // EOF or SEEK ends the tapes: the mover is closed and monitoring goes on; only EOM tries the
      // next medium.
      if (reason == NDMP9_MOVER_PAUSE_EOF || reason == NDMP9_MOVER_PAUSE_SEEK) {
        ndma_ace_logf(sess, nullptr, LM_INFO, "End of tapes");
        ndmca_mover_close(sess);
        continue;
      }
      if (reason == NDMP9_MOVER_PAUSE_EOM && ndmca_monitor_load_next(sess) == 0) continue;
      ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation paused w/o remedy, cancelling");
      ndmca_mover_abort(sess);
      return -1;
    }
    if (ds == NDMP9_DATA_STATE_HALTED) {
      if (ms == NDMP9_MOVER_STATE_HALTED) {
        ndma_ace_logf(sess, nullptr, LM_INFO, "Operation done, cleaning up");
        ndmca_monitor_get_post_backup_env(sess);
        return 0;
      }
      if (data_halted_too_long(sess, &halted)) return -1;
      // After the monitor's first pass, each grace pass of a halted data service closes the mover.
      if (i > 0) ndmca_mover_close(sess);
      continue;
    }
    halted.passes = 0;
    if (ms != NDMP9_MOVER_STATE_ACTIVE && i == 0) {
      ndma_ace_logf(sess, nullptr, LM_WARNING, "Operation in unreasonable state, cancelling");
      return -1;
    }
  }
  ndma_ace_logf(sess, nullptr, LM_NOTICE, "Operation monitoring mishandled, cancelling");
  return -1;
}

int ndmca_monitor_load_next(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  ndma_ace_logf(sess, nullptr, LM_INFO, "Operation requires next tape");
  // Filemarks are written before unloading a written tape, except at EOM, where the medium is at
  // its end.
  if (ca->tape_mode == NDMP9_TAPE_RDWR_MODE) {
    if (ca->mover_state.pause_reason == NDMP9_MOVER_PAUSE_EOM)
      ndma_ace_logf(sess, nullptr, LM_INFO, "At EOM, not writing filemarks");
    else
      ndmca_media_write_filemarks(sess);
  }
  int rc = ndmca_media_unload_current(sess);
  if (rc) return rc;
  return ndmca_media_load_next(sess);
}

int ndmca_monitor_unload_last_tape(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  // Nothing loaded: nothing to unload, 0.
  if (!ca->media_is_loaded) return 0;
  if (ca->tape_mode == NDMP9_TAPE_RDWR_MODE) ndmca_media_write_filemarks(sess);
  return ndmca_media_unload_current(sess);
}

int ndmca_monitor_get_post_backup_env(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  if (ndmca_data_get_env(sess) != 0) {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "fetch post backup env failed");
    return -1;
  }
  for (const auto &pair : ca->job.result_env_tab)
    ndm_logf(&ca->job.index_log, "DE", 0, "%s=%s", pair.first.c_str(), pair.second.c_str());
  return 0;
}

int ndmca_monitor_shutdown(struct ndm_session *sess) {
  ndm_control_agent *ca = &sess->control_acb;
  ndma_ace_logf(sess, nullptr, LM_INFO, "Waiting for operation to halt");
  bool halted = false;
  // The states are looked at before each wait: after a monitor saw both
  // services halted, waiting first would only idle.
  for (int pass = 0; pass <= SHORT_PASSES; pass++) {
    if (ndmca_monitor_get_states(sess) < 0) break;
    if (data_state(sess) == NDMP9_DATA_STATE_HALTED && mover_state(sess) == NDMP9_MOVER_STATE_HALTED) {
      halted = true;
      break;
    }
    if (pass == SHORT_PASSES) break;
    if (pass > ABORT_FROM_PASS) {
      if (data_state(sess) != NDMP9_DATA_STATE_HALTED) ndmca_data_abort(sess);
      if (mover_state(sess) != NDMP9_MOVER_STATE_HALTED) ndmca_mover_abort(sess);
    }
    ndmca_mon_wait_for_something(sess, SHORT_WAIT, 0);
  }

  // A tape that did not close (for a backup: no summary, or an image
  // left unpublished) is a failed operation whatever the services said.
  const bool unload_failed = ca->tape_state.error == NDMP9_NO_ERR && ndmca_monitor_unload_last_tape(sess) != 0;

  if (!halted)
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation did not halt, something wrong, data state = %d, mover state = %d",
                  data_state(sess), mover_state(sess));

  ndma_ace_logf(sess, nullptr, LM_INFO, "Operation halted, stopping");
  int result;
  // Grades: both halted, tape closed, data SUCCESSFUL and mover CONNECT_CLOSED gives 0; both
  // halted with other reasons gives 1; a failed unload, tried only when the last tape state showed
  // no error, or services not both halted gives -1.
  if (data_state(sess) == NDMP9_DATA_STATE_HALTED && mover_state(sess) == NDMP9_MOVER_STATE_HALTED) {
    if (unload_failed) {
      ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation ended in failure: the tape did not close");
      result = -1;
    } else if (ca->data_state.halt_reason == NDMP9_DATA_HALT_SUCCESSFUL &&
               ca->mover_state.halt_reason == NDMP9_MOVER_HALT_CONNECT_CLOSED) {
      ndma_ace_logf(sess, nullptr, LM_INFO, "Operation ended OKAY");
      result = 0;
    } else {
      ndma_ace_logf(sess, nullptr, LM_NOTICE,
                    "Operation ended questionably, data state reason = %d, mover state reason = %d",
                    ca->data_state.halt_reason, ca->mover_state.halt_reason);
      result = 1;
    }
  } else {
    ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation ended in failure, data state = %d, mover state = %d",
                  data_state(sess), mover_state(sess));
    result = -1;
  }

  // Halt reason and bytes moved are kept before STOP, as the polls below refresh these states.
  if (data_state(sess) == NDMP9_DATA_STATE_HALTED) ca->data_halt_reason = ca->data_state.halt_reason;
  if (mover_state(sess) == NDMP9_MOVER_STATE_HALTED) ca->mover_halt_bytes = ca->mover_state.bytes_moved;
  ndmca_data_stop(sess);
  ndmca_mover_stop(sess);

  // Polls without waiting, up to SHORT_PASSES times, for both services to reach idle; a failed
  // poll returns the grade as it stands.
  for (int count = 0; count < SHORT_PASSES; count++) {
    if (ndmca_monitor_get_states(sess) < 0) return result;
    if (data_state(sess) == NDMP9_DATA_STATE_IDLE && mover_state(sess) == NDMP9_MOVER_STATE_IDLE) return result;
  }
  ndma_ace_logf(sess, nullptr, LM_ERROR, "Operation did not stop, something wrongdata state = %d, mover state = %d",
                data_state(sess), mover_state(sess));
  // Services still not idle after the polls turn any grade into -1.
  return -1;
}

char *ndmca_data_est(struct ndm_control_agent *ca, char *buf, size_t size) {
  const ndmp9_valid_u_quad &est = ca->data_state.est_bytes_remain;
  // Worked case: 5000 valid bytes gives " left 4KB"; under 1024 bytes, an invalid estimate or a
  // zero size gives null and leaves buf untouched.
  if (est.valid != NDMP9_VALIDITY_VALID || est.value < 1024 || size == 0) return nullptr;
  snprintf(buf, size, " left %lldKB", static_cast<long long>(est.value / 1024));
  return buf;
}

// Only stores 1 in the atomic flag; the monitors act on it in their next pass, within about
// CANCEL_CHECK_WAIT seconds.
void ndmca_request_abort(struct ndm_session *sess) { sess->abort_requested.store(1); }
