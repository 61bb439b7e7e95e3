/*
 * Serializes reports and writes them to a descriptor, and provides the standard-error sink.
 */
#include "platform/jobs/job_report_sink.h"

#include <ace/Guard_T.h>
#include <unistd.h>

#include <cerrno>

#include "platform/json_value/json_writer.h"

void Fd_Report_Sink::report(const json_spirit::Object& line) {
  std::string text = json_spirit::JSON_Dump(json_spirit::Value(line)).str();
  text += '\n';
  // Taken after the text is built, so only the writes are serialized and two reports through this
  // sink do not interleave.
  ACE_GUARD(ACE_Thread_Mutex, guard, lock_);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // An error or a zero-byte write drops the rest of the line.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Job_Report_Sink& default_job_report_sink() {
  static Fd_Report_Sink* sink = new Fd_Report_Sink(STDERR_FILENO);
  return *sink;
}
