// tshark's NDMP dissector as an independent decoder of what we put on the
// wire: dumpcap records the loopback traffic of port 10000, tshark reads it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace test {

class Ndmp_Capture {
 public:
  explicit Ndmp_Capture(std::string file) : file_(std::move(file)) {}

  // Starts dumpcap and waits until it captures.
  bool start(std::string* why);
  // Lets the last packets arrive, then stops dumpcap.
  bool finish(std::string* why);

  // One entry per captured NDMP frame: for each requested field, every value
  // that frame holds (a frame may carry several messages).
  using Frame = std::vector<std::vector<std::string>>;
  std::vector<Frame> decode(const std::vector<std::string>& fields, std::string* why);

 private:
  std::string file_;
  std::unique_ptr<Child> dumpcap_;
};

}  // namespace test
