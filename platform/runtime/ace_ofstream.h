// Buffered output file stream over a file descriptor. Every failure is
// kept: once a step failed the stream is bad and close() reports it, so a
// short write, a full disk or a failed close is never taken for success.
#ifndef PLATFORM_RUNTIME_ACE_OFSTREAM_H
#define PLATFORM_RUNTIME_ACE_OFSTREAM_H

#include <sys/types.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <type_traits>

class ACE_ofstream {
 public:
  explicit ACE_ofstream(size_t buffer_size = 8192);
  ~ACE_ofstream();  // closes, dropping any error

  ACE_ofstream(const ACE_ofstream&) = delete;
  ACE_ofstream& operator=(const ACE_ofstream&) = delete;

  // open(2) with these flags and mode; 0 or -1 (errno and last_error()).
  int open(const char* path, int flags, mode_t mode);
  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }

  ACE_ofstream& write(const char* data, size_t length);
  ACE_ofstream& operator<<(const char* text);
  ACE_ofstream& operator<<(const std::string& text) { return write(text.data(), text.size()); }
  ACE_ofstream& operator<<(char c) { return write(&c, 1); }

  // Integers in decimal.
  template <typename T, typename = typename std::enable_if<std::is_integral<T>::value &&
                                                           !std::is_same<T, char>::value &&
                                                           !std::is_same<T, bool>::value>::type>
  ACE_ofstream& operator<<(T value) {
    char text[24];
    const auto res = std::to_chars(text, text + sizeof text, value);
    return write(text, static_cast<size_t>(res.ptr - text));
  }

  // Writes out the buffer; 0 or -1.
  int flush();
  // Flushes the file's data to its device (fsync); 0 or -1.
  int sync();
  // Flushes and closes; 0 only when every step since open succeeded.
  int close();

  bool good() const { return fd_ >= 0 && error_ == 0; }
  explicit operator bool() const { return good(); }
  // errno of the first failure, 0 when none.
  int last_error() const { return error_; }

 private:
  void fail(int err);
  int write_all(const char* data, size_t length);

  int fd_;
  int error_;
  std::string buffer_;
  size_t capacity_;
};

#endif
