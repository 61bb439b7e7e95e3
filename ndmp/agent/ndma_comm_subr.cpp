// The session step and what goes with it: buffered work of the image
// stream and the mover, the wait on every channel, dispatch of the
// connections with a message waiting; and the session's log lines.
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_comm_session.h"

namespace {

const char *session_tag(ndm_session *sess, const char *tag) {
  if (tag) return tag;
  return sess->param.log_tag ? sess->param.log_tag : "???";
}

// Room for one channel's state line.
const size_t CHANNEL_LINE_SIZE = 256;

}  // namespace

// Loops because one side's quantum may free room or bring data for the other; it stops on the
// first round where neither reports progress. Returns 1 if any round did work, else 0, which
// ndma_session_quantum uses to skip its wait.
int ndma_session_distribute_quantum(struct ndm_session *sess) {
  int total = 0;
  for (;;) {
    int did = sess->plumb.image_stream.quantum(sess) > 0;
    if (!sess->tape_acb.is_mover_idle() && sess->tape_acb.quantum(sess) > 0) did = 1;
    if (!did) break;
    total = 1;
  }
  return total;
}

int ndma_session_quantum(struct ndm_session *sess, int max_delay) {
  int wait_ms = max_delay * 1000;

  // One connection may serve several roles, so duplicates are dropped and its channel is waited on
  // and dispatched once: three connections at most.
  ndmconn *conns[3];
  unsigned n_conn = 0;
  ndm_plumbing &plumb = sess->plumb;
  if (plumb.control) conns[n_conn++] = plumb.control;
  if (plumb.data && plumb.data != plumb.control) conns[n_conn++] = plumb.data;
  if (plumb.tape && plumb.tape != plumb.data && plumb.tape != plumb.control) conns[n_conn++] = plumb.tape;

  // Up to three connection channels, the image stream's listen channel while it listens, and its
  // data channel: five at most.
  ndmchan *chans[5];
  unsigned n_chan = 0;
  for (unsigned i = 0; i < n_conn; i++) chans[n_chan++] = &conns[i]->chan;
  ndmp::Image_Stream &is = plumb.image_stream;
  if (*is.remote() == ndmp::NDMIS_CONN_LISTEN) chans[n_chan++] = is.listen_chan();
  chans[n_chan++] = is.chan();

  // max_delay is in seconds: 10 gives a 10000 ms wait, cut to 0 when buffered work already moved.
  if (ndma_session_distribute_quantum(sess)) wait_ms = 0;
  ndmchan_quantum(chans, n_chan, wait_ms);

  if (sess->param.log_level > 7) {
    char line[CHANNEL_LINE_SIZE];
    for (unsigned i = 0; i < n_chan; i++) {
      ndmchan_pp(chans[i], line, sizeof line);
      ndma_ace_logf(sess, nullptr, LM_DEBUG, "ch %s", line);
    }
  }

  // Bytes the wait brought in are moved before any request is dispatched.
  ndma_session_distribute_quantum(sess);

  for (unsigned i = 0; i < n_conn; i++) {
    // ready is cleared before dispatch, so the same readiness is not dispatched again on a later
    // step.
    if (!conns[i]->chan.ready) continue;
    conns[i]->chan.ready = 0;
    ndma_dispatch_conn(sess, conns[i]);
  }
  return 0;
}

int ndma_session_initialize(struct ndm_session *sess) {
  sess->plumb.image_stream.initialize();
  sess->tape_acb.initialize();
  return 0;
}

int ndma_session_commission(struct ndm_session *sess) {
  sess->plumb.image_stream.commission();
  sess->tape_acb.commission();
  return 0;
}

int ndma_session_decommission(struct ndm_session *sess) {
  sess->plumb.image_stream.decommission();
  sess->tape_acb.decommission(sess);
  return 0;
}

void ndma_logfv(struct ndm_session *sess, const char *tag, int level, const char *fmt, va_list ap) {
  if (level > sess->param.log_level) return;
  ndm_logfv(&sess->param.log, session_tag(sess, tag), level, fmt, ap);
}

void ndma_logf(struct ndm_session *sess, const char *tag, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ndma_logfv(sess, tag, level, fmt, ap);
  va_end(ap);
}

void ndma_ace_logfv(struct ndm_session *sess, const char *tag, ACE_Log_Priority priority, const char *fmt,
                    va_list ap) {
  ndm_ace_logfv(&sess->param.log, session_tag(sess, tag), priority, fmt, ap);
}

void ndma_ace_logf(struct ndm_session *sess, const char *tag, ACE_Log_Priority priority, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ndma_ace_logfv(sess, tag, priority, fmt, ap);
  va_end(ap);
}
