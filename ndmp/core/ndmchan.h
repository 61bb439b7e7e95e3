/*
 * A buffered, named view of one file descriptor, and the poll round that
 * moves bytes between descriptors and buffers for a set of channels.
 * No locks, no global state, no allocation in the common case.
 */
#ifndef NDMCHAN_H
#define NDMCHAN_H

#include <stddef.h>
#include <sys/types.h>

/* What the poll round waits for on a channel (stored in ndmchan::mode). */
enum {
  NDMCHAN_MODE_IDLE = 0,
  NDMCHAN_MODE_RESIDENT = 1, /* in-process peer, no descriptor */
  NDMCHAN_MODE_READ = 2,
  NDMCHAN_MODE_WRITE = 3,
  NDMCHAN_MODE_READCHK = 4,  /* readability only; the owner reads itself */
  NDMCHAN_MODE_LISTEN = 5,
  NDMCHAN_MODE_PENDING = 6,  /* descriptor kept until it becomes read or write */
  NDMCHAN_MODE_CLOSED = 7
};

enum ndmchan_read_interpretation {
  NDMCHAN_RI_EMPTY = 10,
  NDMCHAN_RI_READY = 11,
  NDMCHAN_RI_READY_FULL = 12,
  NDMCHAN_RI_DRAIN_EOF = 13,
  NDMCHAN_RI_DRAIN_ERROR = 14,
  NDMCHAN_RI_DONE_EOF = 15,
  NDMCHAN_RI_DONE_ERROR = 16,
  NDMCHAN_RI_FAULT = 17
};

enum ndmchan_write_interpretation {
  NDMCHAN_WI_FULL = 30,
  NDMCHAN_WI_AVAIL = 31,
  NDMCHAN_WI_AVAIL_EMPTY = 32,
  NDMCHAN_WI_DRAIN_EOF = 33,
  NDMCHAN_WI_DRAIN_ERROR = 34,
  NDMCHAN_WI_DONE_EOF = 35,
  NDMCHAN_WI_DONE_ERROR = 36,
  NDMCHAN_WI_FAULT = 37
};

struct ndmchan {
  const char *name;     /* not owned */
  char mode;
  unsigned check;       /* takes part in the next wait */
  unsigned ready;       /* the wait reported the descriptor */
  unsigned eof;         /* end of file or fatal error: no more reads */
  unsigned error;       /* the end was an error */
  int fd;               /* -1 when none */
  int saved_errno;      /* 0 clean end, -1 error without errno */
  unsigned beg_ix;      /* first unconsumed byte */
  unsigned end_ix;      /* one past the last filled byte */
  char *data;           /* owned by whoever attached it */
  unsigned data_size;
  unsigned long long n_moved; /* bytes the descriptor took or gave since initialisation */
};

void ndmchan_initialize(struct ndmchan *ch, const char *name);
void ndmchan_setbuf(struct ndmchan *ch, char *data, unsigned data_size);

void ndmchan_start_mode(struct ndmchan *ch, int fd, int chan_mode);
void ndmchan_start_read(struct ndmchan *ch, int fd);
void ndmchan_start_write(struct ndmchan *ch, int fd);
void ndmchan_start_readchk(struct ndmchan *ch, int fd);
void ndmchan_start_listen(struct ndmchan *ch, int fd);
void ndmchan_start_resident(struct ndmchan *ch);
void ndmchan_start_pending(struct ndmchan *ch, int fd);
void ndmchan_pending_to_mode(struct ndmchan *ch, int chan_mode);
void ndmchan_pending_to_read(struct ndmchan *ch);
void ndmchan_pending_to_write(struct ndmchan *ch);
void ndmchan_set_eof(struct ndmchan *ch);

void ndmchan_close_set_errno(struct ndmchan *ch, int err_no);
void ndmchan_close(struct ndmchan *ch);
void ndmchan_abort(struct ndmchan *ch);
void ndmchan_close_as_is(struct ndmchan *ch);
void ndmchan_cleanup(struct ndmchan *ch);

unsigned ndmchan_n_ready(struct ndmchan *ch);
unsigned ndmchan_n_avail(struct ndmchan *ch);
unsigned ndmchan_n_avail_total(struct ndmchan *ch);
void ndmchan_compress(struct ndmchan *ch);

enum ndmchan_read_interpretation ndmchan_read_interpret(struct ndmchan *ch, char **data_p,
                                                        unsigned *n_ready_p);
enum ndmchan_write_interpretation ndmchan_write_interpret(struct ndmchan *ch, char **data_p,
                                                          unsigned *n_avail_p);

/* One-line description of the channel in `buf` of `size` bytes, cut to
 * fit and always terminated. */
void ndmchan_pp(struct ndmchan *ch, char *buf, size_t size);

/* Waits up to `milli_timo` ms for any channel to make progress, then does
 * at most one read or write on each ready one. Returns how many channels
 * had I/O attempted, 0 on time-out, or -1 with errno set. */
int ndmchan_quantum(struct ndmchan *chtab[], unsigned n_chtab, int milli_timo);

/* One read or write on a descriptor, retried on EINTR. A write never raises
 * SIGPIPE: a vanished peer gives -1 with EPIPE. */
ssize_t ndmchan_fd_read(int fd, void *buf, size_t len);
ssize_t ndmchan_fd_write(int fd, const void *buf, size_t len);

/* Waits up to `milli_timo` ms (negative: no limit) for `events` (poll's) on
 * one descriptor; signals do not cut the wait short. 1 when ready, hang-up
 * or error included; 0 on time-out; -1 with errno set. */
int ndmchan_fd_wait(int fd, short events, int milli_timo);
/* As ndmchan_fd_wait, but a readable `cancel_fd` (negative: none) ends the
 * wait at once: -1 with errno ECANCELED. */
int ndmchan_fd_wait_or_cancel(int fd, short events, int milli_timo, int cancel_fd);

#endif
