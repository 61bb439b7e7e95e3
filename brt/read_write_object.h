// Writes one value to a file, e.g. a pid file.
#ifndef BRT_READ_WRITE_OBJECT_H
#define BRT_READ_WRITE_OBJECT_H

#include <ace/Log_Msg.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/runtime/ace_ofstream.h"

// Opens `path` with `flags` and `mode`, writes `value` with the stream's
// << (integers in decimal), then a line end when `endl`; with `sync` the
// data reach the device before the close. True only when every step, the
// final flush and close included, succeeded. A regular file ends with
// exactly `mode`, even when it existed before or the umask took bits away.
// With `log`, a failure is logged at LM_ERROR.
template <typename T>
bool write_object(const char* path, const T& value, int mode, bool endl, int flags, bool sync,
                  bool log) {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  const auto failed = [&](const char* format, int err) {
    if (log) {
      errno = err;
      ACE_ERROR((LM_ERROR, format, path, err));
    }
    errno = err;
    return false;
  };
  ACE_ofstream out(8192);
  struct stat st;
  if (out.open(path, flags, static_cast<mode_t>(mode)) != 0 || ::fstat(out.handle(), &st) != 0 ||
      (S_ISREG(st.st_mode) && ::fchmod(out.handle(), static_cast<mode_t>(mode)) != 0)) {
    return failed("Failed to open %s for writing, errno=%d, %m\n",
                  out.last_error() ? out.last_error() : errno);
  }
  out << value;
  if (endl) out << '\n';
  if (sync) out.sync();
  if (out.close() != 0) return failed("Failed to write %s, errno=%d, %m\n", out.last_error());
  return true;
}

#endif
