#include "ndmp/cmd/server_log.h"

#include <ace/ACE.h>
#include <ace/Log_Msg.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ndmp/tamgr/log_line_handler.h"

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm", as the log facility stamps its records.
const size_t STAMP_LENGTH = 23;

// A line begun by an earlier write; one process, one standard error.
std::string pending;

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t write_records(void*, const char* data, size_t size) {
  size_t taken = 0;
  while (taken < size) {
    const char* end = static_cast<const char*>(std::memchr(data + taken, '\n', size - taken));
    if (!end) {
      pending.append(data + taken, size - taken);
      break;
    }
    pending.append(data + taken, static_cast<size_t>(end - data) - taken);
    taken = static_cast<size_t>(end - data) + 1;
    const std::string record = server_log_record(pending.data(), pending.size());
    pending.clear();
    if (!write_all(record.data(), record.size())) return -1;
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

std::string server_log_record(const char* line, size_t length) {
  std::string record;
  if (!ndmp::match_verbose_log(line, length, nullptr)) {
    char stamp[32] = {0};
    if (ACE::timestamp(stamp, sizeof stamp, true) == nullptr) stamp[0] = '\0';
    if (std::strlen(stamp) > STAMP_LENGTH) stamp[STAMP_LENGTH] = '\0';
    record = stamp;
    record += "@LM_ERROR@";
  }
  record.append(line, length);
  record += '\n';
  return record;
}

int init_server_log() {
  // Standard error is replaced as a stream, so that what the program and
  // its libraries print there (perror among them) passes through here.
  cookie_io_functions_t io = {};
  io.write = write_records;
  FILE* records = ::fopencookie(nullptr, "w", io);
  if (records == nullptr) return -1;
  if (::setvbuf(records, nullptr, _IOLBF, 0) != 0) {
    ::fclose(records);
    return -1;
  }
  ::fflush(stderr);
  stderr = records;
  ACE_LOG_MSG->set_flags(ACE_Log_Msg::VERBOSE_LITE);
  return 0;
}
