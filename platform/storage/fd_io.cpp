/*
 * Loops writev/pwritev and readv until every buffer is consumed, retrying on EINTR. After each
 * partial transfer, advance() trims the iovec array, so the writers return only all-or-failure and
 * the reader stops short only at end of file.
 */
#include "platform/storage/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace storage {

namespace {

// Drops `n` transferred bytes from the front of the buffers.
void advance(struct iovec*& iov, int& count, size_t n) {
  // Whole buffers covered by n are skipped; with n == 0 only leading empty buffers go, which is
  // why the loops call advance with 0 before the first transfer.
  while (count > 0 && n >= iov->iov_len) {
    n -= iov->iov_len;
    ++iov;
    --count;
  }
  // The rest of n falls inside the first buffer left, which is trimmed in place: buffers of 4 and
  // 6 bytes after a 7-byte transfer leave one buffer of 3.
  if (count > 0) {
    iov->iov_base = static_cast<char*>(iov->iov_base) + n;
    iov->iov_len -= n;
  }
}

}  // namespace

bool writev_all(int fd, struct iovec* iov, int count) { return pwritev_all(fd, iov, count, -1); }

bool write_all(int fd, const void* data, size_t length) {
  struct iovec iov = {const_cast<void*>(data), length};
  return writev_all(fd, &iov, 1);
}

// A negative offset writes at the file's position.
bool pwritev_all(int fd, struct iovec* iov, int count, off_t offset) {
  advance(iov, count, 0);
  while (count > 0) {
    // With an explicit offset, the offset is moved forward by hand so that each retry continues
    // where the last transfer stopped.
    const ssize_t n = offset < 0 ? ::writev(fd, iov, count) : ::pwritev(fd, iov, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (offset >= 0) offset += n;
    advance(iov, count, static_cast<size_t>(n));
  }
  return true;
}

bool pwrite_all(int fd, const void* data, size_t length, off_t offset) {
  struct iovec iov = {const_cast<void*>(data), length};
  return pwritev_all(fd, &iov, 1, offset);
}

ssize_t readv_full(int fd, struct iovec* iov, int count) {
  size_t total = 0;
  advance(iov, count, 0);
  while (count > 0) {
    const ssize_t n = ::readv(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file gives the short total so far, not an error.
    if (n == 0) break;
    total += static_cast<size_t>(n);
    advance(iov, count, static_cast<size_t>(n));
  }
  return static_cast<ssize_t>(total);
}

}  // namespace storage
