/*
 * Whole transfers on a file descriptor: short transfers are continued and
 * EINTR retried, so a caller sees all or a failure.
 */
#ifndef PLATFORM_STORAGE_FD_IO_H
#define PLATFORM_STORAGE_FD_IO_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace storage {

// True when every byte of the `count` buffers was written; errno otherwise.
bool writev_all(int fd, struct iovec* iov, int count);
bool write_all(int fd, const void* data, size_t length);
// The same at `offset` in the file, which keeps its position.
bool pwritev_all(int fd, struct iovec* iov, int count, off_t offset);
bool pwrite_all(int fd, const void* data, size_t length, off_t offset);

// Bytes read into the `count` buffers, in order, fewer only at the end of
// the file; -1 with errno on failure. The buffers are consumed as it goes.
ssize_t readv_full(int fd, struct iovec* iov, int count);

}  // namespace storage

#endif
