// Record marking over the connection's socket. The read side never asks the
// socket for more than the rest of the current fragment, so a message is
// decoded without waiting for bytes of the next one and nothing is read
// ahead of what the poll loop sees.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "common/monotonic_clock.h"
#include "ndmp/core/ndmconn_internal.h"

namespace {

const unsigned MARK_SIZE = sizeof(ndmconn::frag_hdr_buf);
const uint32_t LAST_FRAGMENT = 0x80000000u;
const uint32_t FRAGMENT_LENGTH = 0x7fffffffu;

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// How long a read inside a record may wait: the stall limit, cut to what is
// left of the record's limit, so that a peer dripping bytes just inside the
// stall limit cannot hold the connection for ever. -1: no limit; 0: none left.
int record_wait_ms(const ndmconn* conn) {
  int limit_ms = conn->stall_limit_ms;
  if (conn->record_limit_ms < 0) return limit_ms;
  long long left = std::max(0LL, conn->record_deadline_ms - monotonic_now_ms());
  if (limit_ms < 0 || left < limit_ms) limit_ms = static_cast<int>(left);
  return limit_ms;
}

// One read of at most `len` bytes. Before a record begins the peer may be
// silent up to the reply limit; inside one it gets the stall limit and the
// record's limit.
ssize_t read_socket(ndmconn* conn, void* buf, size_t len, bool between_records) {
  int fd = conn->chan.fd;
  ndmconn_snoop(conn, 9, "reading %d ...", static_cast<int>(len));
  ssize_t rc;
  for (;;) {
    rc = ndmchan_fd_read(fd, buf, len);
    if (rc > 0 && between_records)
      conn->record_deadline_ms = monotonic_now_ms() + std::max(0, conn->record_limit_ms);
    if (rc >= 0 || !would_block()) break;
    int limit_ms = between_records ? conn->reply_limit_ms : record_wait_ms(conn);
    int ready = limit_ms == 0 ? 0 : ndmchan_fd_wait_or_cancel(fd, POLLIN, limit_ms, conn->cancel_fd);
    if (ready <= 0) {
      if (ready == 0) errno = ETIMEDOUT;
      rc = -1;
      break;
    }
  }
  int saved_errno = errno;
  ndmconn_snoop(conn, 8, "read=%d len=%d", static_cast<int>(rc), static_cast<int>(len));
  if (rc > 0)
    ndmconn_dump_stream(conn, &conn->dump_in, static_cast<const char*>(buf),
                        static_cast<unsigned>(rc));
  else if (rc == 0)
    conn->chan.eof = 1;
  else
    ndmconn_fail_channel(conn, saved_errno);
  return rc;
}

// Reads the mark of the next fragment and checks what it announces. An
// empty fragment that is not the last carries nothing: it is passed over
// here, as the record stream would refuse it.
int begin_fragment(ndmconn* conn) {
  uint32_t mark;
  unsigned long frag_len;
  do {
    bool record_start = !conn->frag_more;
    unsigned have = 0;
    while (have < MARK_SIZE) {
      ssize_t rc = read_socket(conn, conn->frag_hdr_buf + have, MARK_SIZE - have,
                               record_start && have == 0);
      if (rc <= 0) return -1;
      have += static_cast<unsigned>(rc);
    }
    const unsigned char* m = conn->frag_hdr_buf;
    mark = static_cast<uint32_t>(m[0]) << 24 | static_cast<uint32_t>(m[1]) << 16 |
           static_cast<uint32_t>(m[2]) << 8 | m[3];
    frag_len = mark & FRAGMENT_LENGTH;
    if (record_start) conn->rec_bytes = 0;
    conn->frag_more = true;
  } while (frag_len == 0 && (mark & LAST_FRAGMENT) == 0);
  // Counted over all fragments of the record: small fragments must not add
  // up to more than one large one could.
  if (frag_len > NDMCONN_MAX_RECORD - conn->rec_bytes) {
    ndmconn_snoop(conn, 4, "record of more than %d bytes refused", NDMCONN_MAX_RECORD);
    ndmconn_fail_channel(conn, EMSGSIZE);
    return -1;
  }
  conn->rec_bytes += frag_len;
  conn->frag_more = (mark & LAST_FRAGMENT) == 0;
  conn->frag_resid = frag_len;
  conn->fhb_off = 0;
  return 0;
}

}  // namespace

void ndmconn_fail_channel(ndmconn* conn, int err_no) {
  if (conn->chan.error) return;  // the first cause is the one worth keeping
  conn->chan.eof = 1;
  conn->chan.error = 1;
  conn->chan.saved_errno = err_no ? err_no : -1;
}

int ndmconn_record_create(ndmconn* conn) {
  conn->fhb_off = MARK_SIZE;  // no mark bytes pending
  conn->frag_resid = 0;
  conn->frag_more = false;
  conn->rec_bytes = 0;
  memset(&conn->dump_in, 0, sizeof conn->dump_in);
  memset(&conn->dump_out, 0, sizeof conn->dump_out);
  memset(&conn->xdrs, 0, sizeof conn->xdrs);
  xdrrec_create(&conn->xdrs, 0, 0, conn, ndmconn_readit, ndmconn_writeit);
  conn->xdrs_initialized = conn->xdrs.x_ops != nullptr;
  return conn->xdrs_initialized ? 0 : -1;
}

void ndmconn_record_reset(ndmconn* conn) {
  if (conn->xdrs_initialized) xdr_destroy(&conn->xdrs);
  conn->xdrs_initialized = false;
  if (ndmconn_record_create(conn) != 0) ndmconn_fail_channel(conn, ENOMEM);
}

void ndmconn_record_discard_output(ndmconn* conn) {
  const ndmconn_dump_track& out = conn->dump_out;
  bool torn = out.mark_have != 0 || out.frag_more;
  bool input_amid_record = conn->fhb_off < MARK_SIZE || conn->frag_resid != 0 || conn->frag_more;
  ndmconn_record_reset(conn);
  if (torn || input_amid_record) ndmconn_fail_channel(conn, EPROTO);
}

int ndmconn_readit(void* a_conn, void* buf, int len) {
  ndmconn* conn = static_cast<ndmconn*>(a_conn);
  if (conn->chan.fd < 0 || conn->chan.eof || len <= 0) return -1;
  ndmconn_snoop(conn, 8, "frag_resid=%d fhb_off=%d", static_cast<int>(conn->frag_resid),
                static_cast<int>(conn->fhb_off));

  if (conn->fhb_off >= MARK_SIZE && conn->frag_resid == 0 && begin_fragment(conn) != 0) return -1;

  // The stream parses the marks itself: hand it the bytes just read, but
  // never more of them than remain.
  if (conn->fhb_off < MARK_SIZE) {
    unsigned n = std::min(static_cast<unsigned>(len), MARK_SIZE - conn->fhb_off);
    memcpy(buf, conn->frag_hdr_buf + conn->fhb_off, n);
    conn->fhb_off += n;
    return static_cast<int>(n);
  }

  size_t want = std::min(static_cast<unsigned long>(len), conn->frag_resid);
  ssize_t rc = read_socket(conn, buf, want, false);
  if (rc <= 0) return -1;
  conn->frag_resid -= static_cast<unsigned long>(rc);
  return static_cast<int>(rc);
}

int ndmconn_writeit(void* a_conn, void* buf, int len) {
  ndmconn* conn = static_cast<ndmconn*>(a_conn);
  // After a failed write the peer holds part of a record; more would not
  // make sense to it.
  if (conn->chan.fd < 0 || conn->chan.error || len < 0) return -1;
  ndmconn_snoop(conn, 9, "writing %d ...", len);

  const char* data = static_cast<const char*>(buf);
  size_t want = static_cast<size_t>(len);
  size_t done = 0;
  while (done < want) {
    ssize_t rc = ndmchan_fd_write(conn->chan.fd, data + done, want - done);
    if (rc > 0) {
      ndmconn_dump_stream(conn, &conn->dump_out, data + done, static_cast<unsigned>(rc));
      done += static_cast<size_t>(rc);
      continue;
    }
    if (rc < 0 && would_block()) {
      int ready = ndmchan_fd_wait_or_cancel(conn->chan.fd, POLLOUT, conn->stall_limit_ms, conn->cancel_fd);
      if (ready > 0) continue;
      if (ready == 0) errno = ETIMEDOUT;
    } else if (rc == 0) {
      errno = EIO;
    }
    break;
  }
  int saved_errno = errno;
  ndmconn_snoop(conn, 8, "write=%d len=%d", static_cast<int>(done), len);
  if (done < want) {
    ndmconn_fail_channel(conn, saved_errno);
    return -1;
  }
  return len;
}
