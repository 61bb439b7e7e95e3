// A tape server's session for the tape agent, mover and image stream: a
// control connection over loopback whose far end reads the notices, a
// folder pool, and the product's temporary folder under a fresh root.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/agent/ndmagents.h"
#include "support/temp_dir.h"

namespace test {

typedef std::vector<unsigned char> Bytes;

// `length` bytes that differ from record to record and from run to run of
// the same length.
Bytes pattern_bytes(size_t length, uint32_t seed);

// `data` padded with zeros to whole records.
Bytes padded(const Bytes& data, size_t record_size);

// The image "<subdir>/<name>" as the pool in `folder` holds it; `ok` false
// when it cannot be read whole.
Bytes read_pool_image(const std::string& folder, const std::string& name, bool* ok,
                      const std::string& subdir = "sub");
// Writes the image "sub/<name>" there directly, in writes of `record_size`.
void store_pool_image(const std::string& folder, const std::string& name, const Bytes& data, size_t record_size);

// A notice or log post as the control agent received it.
struct Notice {
  int message = 0;  // NDMP9_NOTIFY_MOVER_HALTED, NDMP9_NOTIFY_MOVER_PAUSED or NDMP9_LOG_MESSAGE
  int reason = 0;   // of a LOG_MESSAGE: its log type
  uint64_t seek_position = 0;
  std::string text;  // of a LOG_MESSAGE
};

// The filer's side of the image stream, on a thread of its own: connects,
// then sends `data` and closes (reset: aborts the connection instead), or
// receives until the stream ends.
class Filer {
 public:
  static std::unique_ptr<Filer> sender(const ndmp9_addr& addr, Bytes data, bool reset = false);
  static std::unique_ptr<Filer> receiver(const ndmp9_addr& addr);
  // A sender that keeps the stream open after `data` until release() (or
  // a time-out of 20 s).
  static std::unique_ptr<Filer> holder(const ndmp9_addr& addr, Bytes data);
  // A sender that connects at once but sends `data` and closes only after
  // release() (or the same time-out).
  static std::unique_ptr<Filer> gated(const ndmp9_addr& addr, Bytes data);
  ~Filer();
  void release() { released_ = true; }

  // Waits for the thread; what a receiver got.
  const Bytes& join();
  bool connected() const { return connected_; }
  // Bytes a receiver got so far.
  size_t received() const { return received_; }

 private:
  Filer() = default;
  void start_sending(const ndmp9_addr& addr, Bytes data, bool reset, bool gated = false);
  std::thread thread_;
  Bytes data_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> released_{true};
  std::atomic<size_t> received_{0};
};

class Tape_Session_Test : public ::testing::Test {
 protected:
  // `control_host`: where the control connection runs (loopback).
  explicit Tape_Session_Test(const char* control_host = "127.0.0.1");
  ~Tape_Session_Test() override;

  ndmp::Tape_Agent& tape() { return sess_->tape_acb; }
  ndmp::Image_Stream& stream() { return sess_->plumb.image_stream; }

  // A description file in the temporary folder; returns its path.
  std::string write_description(const std::string& text, const std::string& file = "tape.json");
  // The description of the image `name` in folder "sub" of job "job".
  std::string description(const std::string& name = "image") const;

  // The TAPE end listens over TCP and the mover waits in `mode`.
  ndmp9_addr listen(ndmp9_mover_mode mode);
  // Runs the session's image-stream and mover steps with the channel wait
  // until `done`; false when the time-out came first.
  bool pump(const std::function<bool()>& done, int timeout_ms = 20000);
  // Notices that reach the control agent within `wait_ms` of each other.
  std::vector<Notice> notices(int wait_ms = 300);

  // The image "sub/<name>" as the pool holds it; `ok` false when it cannot
  // be read whole.
  Bytes read_image(const std::string& name, bool* ok);
  // Writes the image "sub/<name>" directly.
  void store_image(const std::string& name, const Bytes& data, size_t record_size);
  std::string image_file(const std::string& name) const { return pool_ + "/sub/" + name; }
  std::string summary_file(const std::string& name) const { return tmp_ + "/job/" + name + ".sum"; }

  Temp_Dir dir_;
  Scoped_Env root_env_;
  Scoped_Env component_env_;
  std::string tmp_;   // the product's temporary folder
  std::string pool_;  // the pool's folder
  ndmp::Tape_Agent::Param param_;
  std::unique_ptr<ndm_session> sess_;
  ndmconn* peer_ = nullptr;  // the control agent's end
};

}  // namespace test
