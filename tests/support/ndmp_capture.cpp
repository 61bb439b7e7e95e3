/*
 * Records loopback TCP traffic on port 10000 into file_ with dumpcap, then runs tshark over that
 * file to pull chosen NDMP fields out frame by frame. start must come before finish, and decode
 * reads the file that finish left behind. decode asks for tab-separated columns, with the
 * occurrences of one field joined by '|', and splits them back into lists.
 */
#include "support/ndmp_capture.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>

namespace test {

bool Ndmp_Capture::start(std::string* why) {
  dumpcap_ = std::make_unique<Child>(
      std::vector<std::string>{"dumpcap", "-i", "lo", "-f", "tcp port 10000", "-w", file_});
  if (!dumpcap_->started() || !dumpcap_->wait_for_stderr("Capturing on", 20000)) {
    *why = "dumpcap did not start capturing";
    return false;
  }
  // Waits another second after the "Capturing on" banner before returning.
  usleep(1000 * 1000);
  return true;
}

bool Ndmp_Capture::finish(std::string* why) {
  usleep(300 * 1000);  // the kernel hands the last packets over asynchronously
  // SIGINT lets dumpcap end normally and close its file; any status other than 0 is reported as
  // failure.
  int status = dumpcap_->stop(SIGINT, 20000);
  dumpcap_.reset();
  if (status != 0) {
    *why = "dumpcap ended with status " + std::to_string(status);
    return false;
  }
  return true;
}

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline yields no part after a trailing separator, so it is added back: "a|" gives "a" and "",
  // while empty text gives no parts.
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

}  // namespace

std::vector<Ndmp_Capture::Frame> Ndmp_Capture::decode(const std::vector<std::string>& fields,
                                                      std::string* why) {
  std::vector<std::string> argv{"tshark", "-n", "-r", file_, "-Y", "ndmp", "-T", "fields",
                                "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=|"};
  for (const std::string& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  Run_Result r = run_command(argv, 60000);
  std::vector<Frame> frames;
  if (!r.finished || r.status != 0) {
    *why = "tshark failed: status " + std::to_string(r.status);
    return frames;
  }
  for (const std::string& line : split(r.output, '\n')) {
    if (line.empty()) continue;
    Frame frame;
    for (const std::string& cell : split(line, '\t'))
      frame.push_back(cell.empty() ? std::vector<std::string>{} : split(cell, '|'));
    // Pads or trims to one entry per requested field, so frame[i] exists for every field even when
    // tshark printed fewer columns.
    frame.resize(fields.size());
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace test
