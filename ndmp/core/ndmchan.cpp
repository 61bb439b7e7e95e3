/*
 * Moves bytes between file descriptors and caller-supplied buffers, one channel per descriptor:
 * the bytes between beg_ix and end_ix are ready, and the mode tells the poll round what to wait
 * for. Callers initialise a channel, attach a buffer, start a mode, then call ndmchan_quantum
 * repeatedly. Each round polls the channels that can make progress and does one read or write on
 * each ready one, recording end of file or error in the channel instead of failing. The interpret
 * functions turn a channel's indices and flags into one state for its owner, and the close family
 * ends a channel while keeping the reason in saved_errno.
 */
#include "ndmp/core/ndmchan.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/monotonic_clock.h"

void ndmchan_initialize(ndmchan* ch, const char* name) {
  memset(ch, 0, sizeof *ch);
  // Only the pointer is kept; a null name becomes a placeholder so ndmchan_pp can always print it.
  ch->name = name ? name : "???";
  ch->fd = -1;
  ch->mode = NDMCHAN_MODE_IDLE;
}

void ndmchan_setbuf(ndmchan* ch, char* data, unsigned data_size) {
  ch->data = data;
  ch->data_size = data_size;
  ch->beg_ix = 0;
  ch->end_ix = 0;
}

void ndmchan_start_mode(ndmchan* ch, int fd, int chan_mode) {
  ch->fd = fd;
  ch->mode = static_cast<char>(chan_mode);
}

void ndmchan_start_read(ndmchan* ch, int fd) { ndmchan_start_mode(ch, fd, NDMCHAN_MODE_READ); }
void ndmchan_start_write(ndmchan* ch, int fd) { ndmchan_start_mode(ch, fd, NDMCHAN_MODE_WRITE); }
void ndmchan_start_readchk(ndmchan* ch, int fd) { ndmchan_start_mode(ch, fd, NDMCHAN_MODE_READCHK); }
void ndmchan_start_listen(ndmchan* ch, int fd) { ndmchan_start_mode(ch, fd, NDMCHAN_MODE_LISTEN); }
void ndmchan_start_resident(ndmchan* ch) { ndmchan_start_mode(ch, -1, NDMCHAN_MODE_RESIDENT); }
void ndmchan_start_pending(ndmchan* ch, int fd) { ndmchan_start_mode(ch, fd, NDMCHAN_MODE_PENDING); }

// Only the mode changes; the descriptor given to ndmchan_start_pending stays.
void ndmchan_pending_to_mode(ndmchan* ch, int chan_mode) { ch->mode = static_cast<char>(chan_mode); }
void ndmchan_pending_to_read(ndmchan* ch) { ndmchan_pending_to_mode(ch, NDMCHAN_MODE_READ); }
void ndmchan_pending_to_write(ndmchan* ch) { ndmchan_pending_to_mode(ch, NDMCHAN_MODE_WRITE); }

void ndmchan_set_eof(ndmchan* ch) { ch->eof = 1; }

// Buffered bytes are dropped along with the indices, and eof is set so nothing more is read.
void ndmchan_close_set_errno(ndmchan* ch, int err_no) {
  ch->eof = 1;
  if (ch->fd >= 0) {
    close(ch->fd);
    ch->fd = -1;
  }
  ch->mode = NDMCHAN_MODE_CLOSED;
  ch->saved_errno = err_no;
  ch->beg_ix = 0;
  ch->end_ix = 0;
}

void ndmchan_close(ndmchan* ch) { ndmchan_close_set_errno(ch, 0); }

void ndmchan_abort(ndmchan* ch) {
  // An abort with no earlier errno records EINTR, so it never reads as a clean end (0).
  ndmchan_close_set_errno(ch, ch->saved_errno == 0 ? EINTR : ch->saved_errno);
}

void ndmchan_close_as_is(ndmchan* ch) { ndmchan_close_set_errno(ch, ch->saved_errno); }

void ndmchan_cleanup(ndmchan* ch) {
  // A channel never started is left untouched; any other, a closed one included, goes through
  // close, which closes a descriptor still held.
  if (ch->mode != NDMCHAN_MODE_IDLE) ndmchan_close_as_is(ch);
}

unsigned ndmchan_n_ready(ndmchan* ch) { return ch->end_ix - ch->beg_ix; }

namespace {

// An emptied buffer starts over at 0; a buffer filled to its end is compacted.
void prepare_avail(ndmchan* ch) {
  if (ch->end_ix == ch->beg_ix) ch->end_ix = ch->beg_ix = 0;
  if (ch->end_ix >= ch->data_size) ndmchan_compress(ch);
}

}  // namespace

unsigned ndmchan_n_avail(ndmchan* ch) {
  prepare_avail(ch);
  return ch->data_size - ch->end_ix;
}

unsigned ndmchan_n_avail_total(ndmchan* ch) {
  prepare_avail(ch);
  return ch->data_size - ch->end_ix + ch->beg_ix;
}

void ndmchan_compress(ndmchan* ch) {
  unsigned len = ch->end_ix - ch->beg_ix;
  // Indices that break the invariant are dropped rather than trusted by memmove.
  if (len > ch->data_size || ch->end_ix > ch->data_size)
    len = 0;
  else if (ch->beg_ix > 0 && len > 0)
    memmove(ch->data, ch->data + ch->beg_ix, len);
  ch->beg_ix = 0;
  ch->end_ix = len;
}

ndmchan_read_interpretation ndmchan_read_interpret(ndmchan* ch, char** data_p, unsigned* n_ready_p) {
  unsigned n = ndmchan_n_ready(ch);
  *n_ready_p = n;
  *data_p = ch->data + ch->beg_ix;
  // Error is tested before eof because account_io sets both on a failure; bytes already buffered
  // are still offered for draining.
  if (ch->error) return n > 0 ? NDMCHAN_RI_DRAIN_ERROR : NDMCHAN_RI_DONE_ERROR;
  if (ch->eof) return n > 0 ? NDMCHAN_RI_DRAIN_EOF : NDMCHAN_RI_DONE_EOF;
  if (n == 0) return NDMCHAN_RI_EMPTY;
  // A full buffer is reported apart: the quantum will not read into it until the owner consumes
  // some.
  if (n == ch->data_size) return NDMCHAN_RI_READY_FULL;
  return NDMCHAN_RI_READY;
}

ndmchan_write_interpretation ndmchan_write_interpret(ndmchan* ch, char** data_p,
                                                     unsigned* n_avail_p) {
  unsigned n = ndmchan_n_avail(ch);
  *n_avail_p = n;
  *data_p = ch->data + ch->end_ix;
  if (ch->error) return NDMCHAN_WI_DONE_ERROR;
  // At eof the writer is done only once nothing is left to send. Example: size 8, beg 3, end 5
  // gives n 3, so DRAIN_EOF; an emptied buffer is reset to 0, so n becomes 8 and DONE_EOF.
  if (ch->eof) return n == ch->data_size ? NDMCHAN_WI_DONE_EOF : NDMCHAN_WI_DRAIN_EOF;
  if (n == 0) return NDMCHAN_WI_FULL;
  if (n == ch->data_size) return NDMCHAN_WI_AVAIL_EMPTY;
  return NDMCHAN_WI_AVAIL;
}

namespace {

// Appends to a bounded line; what does not fit is cut, and the line stays
// terminated.
struct Pp_Line {
  char* buf;
  size_t size;
  size_t len;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // With no room for one more character and the terminator, nothing is added, so vsnprintf never
    // gets a zero size.
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote, so len is clamped: size 10, len
    // 4, n 12 gives len 9.
    if (n > 0) len = std::min(size - 1, len + static_cast<size_t>(n));
  }
};

}  // namespace

void ndmchan_pp(ndmchan* ch, char* buf, size_t size) {
  static const char* const mode_names[] = {"idle",    "resident", "read",    "write",
                                           "readchk", "listen",   "pending", "closed"};
  if (size == 0) return;
  buf[0] = '\0';
  Pp_Line line{buf, size, 0};
  int mode = ch->mode;
  line.add("name=%s", ch->name);
  // Modes outside the table print a placeholder instead of indexing past it.
  if (mode >= 0 && mode < static_cast<int>(sizeof mode_names / sizeof mode_names[0]))
    line.add(" %s ", mode_names[mode]);
  else
    line.add(" mode=??? ");
  switch (mode) {
    case NDMCHAN_MODE_RESIDENT:
    case NDMCHAN_MODE_READ:
    case NDMCHAN_MODE_WRITE: {
      unsigned ready = ndmchan_n_ready(ch);  // before n_avail, which may compact
      line.add("ready=%d avail=%d ", static_cast<int>(ready), static_cast<int>(ndmchan_n_avail(ch)));
      break;
    }
  }
  if (ch->ready) line.add("-rdy");
  if (ch->check) line.add("-chk");
  if (ch->eof) line.add("-eof");
  if (ch->error) line.add("-err");
}

ssize_t ndmchan_fd_read(int fd, void* buf, size_t len) {
  ssize_t rc;
  do rc = read(fd, buf, len);
  while (rc < 0 && errno == EINTR);
  return rc;
}

namespace {

// For descriptors that are not sockets: a write to a pipe without a reader
// raises SIGPIPE, so hold it back and swallow the one this write caused.
ssize_t write_holding_sigpipe(int fd, const void* buf, size_t len) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE already pending before this write is not ours and is left to be delivered.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t rc;
  do rc = write(fd, buf, len);
  while (rc < 0 && errno == EINTR);
  int saved = errno;
  if (rc < 0 && saved == EPIPE && !was_pending) {
    const timespec zero = {0, 0};
    // With a zero time-out, the SIGPIPE this write raised is consumed without waiting, so
    // restoring the mask does not deliver it.
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return rc;
}

}  // namespace

ssize_t ndmchan_fd_write(int fd, const void* buf, size_t len) {
  ssize_t rc;
  do rc = send(fd, buf, len, MSG_NOSIGNAL);
  while (rc < 0 && errno == EINTR);
  // ENOTSOCK means send wrote nothing, so the same bytes go once through write.
  if (rc < 0 && errno == ENOTSOCK) return write_holding_sigpipe(fd, buf, len);
  return rc;
}

namespace {

// Checked channels fit here without touching the heap.
const unsigned N_POLL_ON_STACK = 16;

bool wants_check(ndmchan* ch) {
  switch (ch->mode) {
    // A read channel is polled only while it has space and has not ended; asking for the space may
    // compact the buffer first.
    case NDMCHAN_MODE_READ: return !ch->eof && ndmchan_n_avail(ch) > 0;
    case NDMCHAN_MODE_WRITE: return ndmchan_n_ready(ch) > 0;
    case NDMCHAN_MODE_READCHK:
    case NDMCHAN_MODE_LISTEN: return true;
  }
  return false;
}

// poll for the whole time-out even when signals interrupt it; a negative
// time-out waits without limit.
int poll_for(pollfd* pfd, nfds_t nfds, int milli_timo) {
  // With a negative time-out the deadline is never used, and every retry waits without limit
  // again.
  long long deadline = monotonic_now_ms() + milli_timo;
  int timo = milli_timo;
  for (;;) {
    int rc = poll(pfd, nfds, timo);
    if (rc >= 0 || errno != EINTR) return rc;
    if (milli_timo < 0) continue;
    long long left = deadline - monotonic_now_ms();
    // Example: 1000 ms asked and a signal after 300 ms: the retry waits 700 ms; past the deadline
    // it polls once with 0.
    timo = left > 0 ? static_cast<int>(left) : 0;
  }
}

// One read or write's result: bytes advance `ix`; a zero count ends the
// channel (an error when writing); EAGAIN leaves it as it was.
void account_io(ndmchan* ch, ssize_t rc, unsigned* ix, unsigned zero_is_error) {
  if (rc > 0) {
    *ix += static_cast<unsigned>(rc);
    ch->n_moved += static_cast<unsigned long long>(rc);
  } else if (rc == 0) {
    ch->eof = 1;
    // A read returning 0 is a clean end; a write returning 0 counts as an error.
    ch->error = zero_is_error;
    ch->saved_errno = 0;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    ch->eof = 1;
    ch->error = 1;
    // -1 marks an error that left errno 0, keeping 0 for a clean end.
    ch->saved_errno = errno ? errno : -1;
  }
}

}  // namespace

int ndmchan_fd_wait(int fd, short events, int milli_timo) {
  return ndmchan_fd_wait_or_cancel(fd, events, milli_timo, -1);
}

int ndmchan_fd_wait_or_cancel(int fd, short events, int milli_timo, int cancel_fd) {
  // revents start at 0, so p[1] reads as quiet when the cancel descriptor is left out of the poll.
  pollfd p[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
  int rc = poll_for(p, cancel_fd < 0 ? 1 : 2, milli_timo);
  // Cancellation wins even when fd became ready in the same poll.
  if (rc > 0 && p[1].revents != 0) {
    errno = ECANCELED;
    return -1;
  }
  return rc;
}

int ndmchan_quantum(ndmchan* chtab[], unsigned n_chtab, int milli_timo) {
  // Unlike ndmchan_fd_wait, a round takes no unlimited wait.
  if (milli_timo < 0) {
    errno = EINVAL;
    return -1;
  }

  unsigned n_check = 0;
  for (unsigned i = 0; i < n_chtab; i++) {
    ndmchan* ch = chtab[i];
    // Flags are cleared on every channel, skipped ones included, so a stale ready bit never drives
    // I/O.
    ch->ready = 0;
    ch->check = 0;
    if (ch->error) continue;
    if (wants_check(ch)) {
      ch->check = 1;
      n_check++;
    }
  }

  pollfd on_stack[N_POLL_ON_STACK];
  std::unique_ptr<pollfd[]> on_heap;
  pollfd* pfd = on_stack;
  // More than 16 checked channels need a heap array; if it cannot be had, the round ends with
  // ENOMEM before polling.
  if (n_check > N_POLL_ON_STACK) {
    on_heap.reset(new (std::nothrow) pollfd[n_check]);
    if (!on_heap) {
      errno = ENOMEM;
      return -1;
    }
    pfd = on_heap.get();
  }

  // Entries follow chtab order over checked channels; the loop after the poll walks the same order
  // to match each entry back to its channel.
  nfds_t nfds = 0;
  for (unsigned i = 0; i < n_chtab; i++) {
    ndmchan* ch = chtab[i];
    if (!ch->check) continue;
    pfd[nfds].fd = ch->fd;
    pfd[nfds].events = ch->mode == NDMCHAN_MODE_WRITE ? POLLOUT : POLLIN;
    pfd[nfds].revents = 0;
    nfds++;
  }

  int rc = poll_for(pfd, nfds, milli_timo);
  // On time-out (0) or poll failure (-1, errno kept) no I/O is done and every ready flag stays
  // clear.
  if (rc <= 0) return rc;

  // Hang-up, error and a bad descriptor count as ready: the I/O that follows
  // records the end in the channel instead of the wait failing as a whole.
  nfds = 0;
  for (unsigned i = 0; i < n_chtab; i++) {
    ndmchan* ch = chtab[i];
    if (!ch->check) continue;
    const pollfd& p = pfd[nfds++];
    if (p.revents & (p.events | POLLHUP | POLLERR | POLLNVAL)) ch->ready = 1;
  }

  int n_io = 0;
  for (unsigned i = 0; i < n_chtab; i++) {
    ndmchan* ch = chtab[i];
    if (!ch->ready) continue;
    unsigned len;
    switch (ch->mode) {
      case NDMCHAN_MODE_READ:
        len = ndmchan_n_avail(ch);
        // A zero-length read would return 0 and be taken for end of file, so a channel without
        // space is skipped.
        if (len == 0) continue;
        n_io++;
        account_io(ch, ndmchan_fd_read(ch->fd, ch->data + ch->end_ix, len), &ch->end_ix, 0);
        break;
      case NDMCHAN_MODE_WRITE:
        len = ndmchan_n_ready(ch);
        if (len == 0) continue;
        n_io++;
        account_io(ch, ndmchan_fd_write(ch->fd, ch->data + ch->beg_ix, len), &ch->beg_ix, 1);
        break;
      default:  // readchk and listen: the owner does the I/O
        break;
    }
  }
  // Channels where I/O was tried are counted, failed ones included; 0 after a positive poll means
  // only readchk or listen channels were ready.
  return n_io;
}
