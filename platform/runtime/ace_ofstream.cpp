/*
 * Buffers writes in a string of at most capacity_ bytes and hands them to the descriptor through
 * write_all(), which retries EINTR and partial writes. fail() keeps only the first error, and from
 * then on good() is false, so write and flush do nothing until close(). close() still releases the
 * descriptor and returns -1 with that first errno. open() clears the error and the buffer, so a
 * closed object can be opened again.
 */
#include "platform/runtime/ace_ofstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ACE_ofstream::ACE_ofstream(size_t buffer_size)
    : fd_(-1), error_(0), capacity_(buffer_size ? buffer_size : 1) {}

ACE_ofstream::~ACE_ofstream() {
  if (fd_ >= 0) {
    // close() sets errno on failure, so the caller's errno is saved and put back.
    const int saved = errno;
    close();
    errno = saved;
  }
}

void ACE_ofstream::fail(int err) {
  // A later failure leaves error_ alone but sets errno to the first error, so errno and
  // last_error() agree; an err of 0 is kept as EIO so the stream still turns bad.
  if (error_ == 0) error_ = err ? err : EIO;
  errno = error_;
}

int ACE_ofstream::open(const char* path, int flags, mode_t mode) {
  if (fd_ >= 0) {
    fail(EBUSY);
    return -1;
  }
  error_ = 0;
  buffer_.clear();
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(errno);
    return -1;
  }
  fd_ = fd;
  buffer_.reserve(capacity_);
  return 0;
}

ACE_ofstream& ACE_ofstream::write(const char* data, size_t length) {
  if (!good()) {
    if (fd_ < 0) fail(EBADF);
    return *this;
  }
  // With capacity 8192 and 8000 bytes buffered, 500 more flush the 8000 and are then buffered;
  // 10000 more flush and go straight to the descriptor.
  if (buffer_.size() + length > capacity_) {
    if (flush() != 0) return *this;
    // Too big to gain from the buffer.
    if (length >= capacity_) {
      write_all(data, length);
      return *this;
    }
  }
  buffer_.append(data, length);
  return *this;
}

ACE_ofstream& ACE_ofstream::operator<<(const char* text) {
  if (text == nullptr) {
    fail(EINVAL);
    return *this;
  }
  return write(text, std::strlen(text));
}

int ACE_ofstream::write_all(const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return -1;
    }
    // A write that returns 0 would loop forever, so it counts as EIO.
    if (n == 0) {
      fail(EIO);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int ACE_ofstream::flush() {
  if (!good()) {
    if (fd_ < 0) fail(EBADF);
    return -1;
  }
  // The buffer is cleared only once every byte is out.
  if (write_all(buffer_.data(), buffer_.size()) != 0) return -1;
  buffer_.clear();
  return 0;
}

int ACE_ofstream::sync() {
  if (flush() != 0) return -1;
  if (::fsync(fd_) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

int ACE_ofstream::close() {
  if (fd_ < 0) {
    fail(EBADF);
    return -1;
  }
  // A stream that is already bad is not flushed: its buffered bytes are dropped, and close()
  // reports the first error.
  if (good()) flush();
  // The descriptor is gone after close(2) whatever it returns; no retry.
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  buffer_.clear();
  if (error_ != 0) {
    errno = error_;
    return -1;
  }
  return 0;
}
