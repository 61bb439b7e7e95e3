// Backup and recover from end to end: the control agent drives our test
// filer and a tape server forked from the real daemon loop on port 10000
// inside a private network namespace; the image lands in a folder pool and
// comes back byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "filer_job_fixture.h"
#include "raw_dma.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndmos_linux.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"
#include "platform/storage/client_io.h"
#include "support/temp_dir.h"

namespace {

using test::Data_Service_Config;
using test::Data_Service_Outcome;
using test::Ndmp_Data_Service;

const int GENEROUS_MS = 10000;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The image as the pool gives it back; empty when it cannot be read.
std::string stored_image(const std::string& pool, const std::string& name) {
  URI uri;
  Client_IO_Ex io;
  Client_IO_Base::Options options;
  std::string out;
  if (!URI_Parser::parse("file://" + pool, uri) || !io.connect(uri, options) ||
      !io.open("sub/" + name, Client_IO_Base::OPEN_READ, 0, 0))
    return out;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = io.read(buf.data(), buf.size());
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  io.close();
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Backup_Recover : public test::Filer_Job_Test {
 protected:
  std::string image_path() const { return pool_ + "/sub/image"; }
  std::string summary_path() const { return tmp_ + "/job/image.sum"; }
};

Data_Service_Config filer_config(int version, uint64_t length) {
  Data_Service_Config c;
  c.highest_version = version;
  c.auth_types = {test::WIRE_AUTH_TEXT};
  c.image.length = length;
  c.image.seed = static_cast<uint32_t>(length);
  return c;
}

class Backup_Recover_Versions : public Backup_Recover,
                                public ::testing::WithParamInterface<std::tuple<int, uint32_t>> {};

TEST_P(Backup_Recover_Versions, BackupThenRecoverByteForByte) {
  const int version = std::get<0>(GetParam());
  const uint32_t record_size = std::get<1>(GetParam());
  const uint64_t length = 3 * record_size + 12345;  // the last record is padded
  const uint64_t padded = 4 * static_cast<uint64_t>(record_size);

  Ndmp_Data_Service filer(filer_config(version, length));
  ASSERT_TRUE(filer.start());
  ASSERT_EQ(run(NDM_JOB_OP_BACKUP, version, record_size, filer), 0) << log_text();

  // How the image stream is set up depends on the version: version 4 sets
  // the window before the mover listens, versions 2 and 3 after; version 2
  // gives the mover's address in the start request, 3 and 4 connect first.
  const std::vector<std::string> setup_by_version[] = {
      {"MOVER_LISTEN", "MOVER_SET_WINDOW", "DATA_START_BACKUP"},
      {"MOVER_LISTEN", "MOVER_SET_WINDOW", "DATA_CONNECT", "DATA_START_BACKUP"},
      {"MOVER_SET_WINDOW", "MOVER_LISTEN", "DATA_CONNECT", "DATA_START_BACKUP"},
  };
  std::vector<std::string> setup;
  for (const std::string& name : sent())
    if (name == "MOVER_LISTEN" || name == "MOVER_SET_WINDOW" || name == "DATA_CONNECT" ||
        name == "DATA_START_BACKUP")
      setup.push_back(name);
  EXPECT_EQ(setup, setup_by_version[version - 2]);
  std::vector<int> filer_saw;
  for (const auto& r : filer.requests())
    if (r.message == 0x401 || r.message == 0x40a) filer_saw.push_back(r.message);
  const std::vector<int> filer_wants = version == 2 ? std::vector<int>{0x401} : std::vector<int>{0x40a, 0x401};
  EXPECT_EQ(filer_saw, filer_wants);
  Data_Service_Outcome backup;
  ASSERT_TRUE(filer.wait_for_halt(&backup, GENEROUS_MS));
  EXPECT_EQ(backup.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
  EXPECT_EQ(backup.bytes, length);

  std::string stored = stored_image(pool_, "image");
  ASSERT_EQ(stored.size(), padded);
  EXPECT_TRUE(filer.pattern().matches(0, reinterpret_cast<const unsigned char*>(stored.data()), length));
  EXPECT_EQ(stored.find_first_not_of('\0', length), std::string::npos) << "padding is zeros";
  std::string summary = file_text(summary_path());
  EXPECT_NE(summary.find("\"set_size\":" + std::to_string(padded)), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"set_storage_size\":"), std::string::npos) << summary;

  ASSERT_EQ(run(NDM_JOB_OP_EXTRACT, version, record_size, filer), 0) << log_text();
  Data_Service_Outcome recover;
  ASSERT_TRUE(filer.wait_for_halt(&recover, GENEROUS_MS));
  EXPECT_EQ(recover.operation, NDMP9_DATA_OP_RECOVER);
  EXPECT_EQ(recover.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
  EXPECT_TRUE(recover.image_ok);
  EXPECT_EQ(recover.bytes, length);
}

INSTANTIATE_TEST_SUITE_P(VersionsAndRecords, Backup_Recover_Versions,
                         ::testing::Combine(::testing::Values(2, 3, 4), ::testing::Values(65536u, 262144u)));

TEST_F(Backup_Recover, FailuresLeaveNoImage) {
  struct Row {
    const char* name;
    void (*set)(Data_Service_Config&, const std::string& pool);
  } rows[] = {
      // The filer resets its stream: the mover halts on a broken
      // connection and keeps nothing.
      {"reset mid-stream", [](Data_Service_Config& c, const std::string&) { c.image.reset_at = 1 << 20; }},
      // The pool is gone: the tape does not open.
      {"storage failure",
       [](Data_Service_Config&, const std::string& pool) { rename(pool.c_str(), (pool + ".gone").c_str()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Data_Service_Config c = filer_config(4, 4 << 20);
    row.set(c, pool_);
    Ndmp_Data_Service filer(c);
    ASSERT_TRUE(filer.start());
    int rc = run(NDM_JOB_OP_BACKUP, 4, 65536, filer);
    EXPECT_NE(rc, 0) << log_text();
    EXPECT_FALSE(exists(summary_path()));
    EXPECT_EQ(stored_image(pool_, "image"), "");
    rename((pool_ + ".gone").c_str(), pool_.c_str());
  }
}

// A tape server that cannot put the image's summary in place (a folder
// stands where it goes) fails TAPE_CLOSE and publishes nothing: the session
// fails too, even though both services ended well.
TEST_F(Backup_Recover, FailedTapeCloseFailsTheBackup) {
  test::make_dirs(tmp_, "job/image.sum/in-the-way");
  Ndmp_Data_Service filer(filer_config(4, 1 << 20));
  ASSERT_TRUE(filer.start());
  EXPECT_EQ(run(NDM_JOB_OP_BACKUP, 4, 65536, filer), -1) << log_text();
  Data_Service_Outcome backup;
  ASSERT_TRUE(filer.wait_for_halt(&backup, GENEROUS_MS));
  EXPECT_EQ(backup.halt_reason, NDMP9_DATA_HALT_SUCCESSFUL);
  EXPECT_EQ(log_->count("Operation ended OKAY"), 0) << log_text();
  EXPECT_EQ(stored_image(pool_, "image"), "");
}

TEST_F(Backup_Recover, DataHaltedWithItsStreamHeldOpenEndsAfterTheGrace) {
  Data_Service_Config c = filer_config(4, 1 << 20);
  c.image.halt_reason = NDMP9_DATA_HALT_INTERNAL_ERROR;
  c.image.halt_keeps_stream = true;
  Ndmp_Data_Service filer(c);
  ASSERT_TRUE(filer.start());
  EXPECT_EQ(run(NDM_JOB_OP_BACKUP, 4, 65536, filer), -1) << log_text();
  EXPECT_GE(log_->count("DATA halted, MOVER active"), NDMCA_DATA_HALTED_GRACE_PASSES);
  EXPECT_EQ(log_->count("Operation done, cleaning up"), 0);
}

// With the idle limit at one second, a DMA that opens the tape, sets the
// mover listening for a backup and then falls silent.
class Busy_Session : public Backup_Recover {
 protected:
  Busy_Session() { ndma_idle_limit_s = 1; }  // the daemon is forked after
  ~Busy_Session() override { ndma_idle_limit_s = NDMA_IDLE_LIMIT_S; }

  // A logged-in control connection with the tape of `description` open
  // whose mover listens for the image stream at `*data`, or -1.
  int listening_dma(const std::string& description, sockaddr_in* data) {
    using namespace raw_dma;
    const int fd = test::connect_tape_server();
    if (fd < 0) return -1;
    std::string reply;
    if (read_record(fd, GENEROUS_MS).empty() ||
        log_in(fd, 1, GENEROUS_MS) != 0 ||
        word_at(call(fd, 0x300 /* TAPE_OPEN */, 2, xdr_text(description) + words({1 /* RDWR */}), GENEROUS_MS),
                6) != 0 ||
        word_at(reply = call(fd, 0xa01 /* MOVER_LISTEN */, 3, words({0 /* READ */, 1 /* TCP */}), GENEROUS_MS),
                6) != 0) {
      close(fd);
      return -1;
    }
    // error, address type, one TCP address: ip, port, no pairs
    *data = sockaddr_in{};
    data->sin_family = AF_INET;
    data->sin_addr.s_addr = htonl(word_at(reply, 9));
    data->sin_port = htons(static_cast<uint16_t>(word_at(reply, 10)));
    return fd;
  }
};

// Whether the peer closed `fd` (rather than merely saying nothing).
bool closed_by_peer(int fd) {
  char byte;
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// A silent DMA keeps its session while the filer streams its image for
// longer than the idle limit, and the image it then closes is whole.
TEST_F(Busy_Session, ASilentDmaKeepsItsSessionWhileTheStreamMovesBytes) {
  using namespace raw_dma;
  sockaddr_in data{};
  const int fd = listening_dma(description_, &data);
  ASSERT_GE(fd, 0);
  // Three times the limit, with a pause between pieces well inside it.
  const std::string image(12 * 2560, 'i');
  std::thread filer([&] {
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(out, reinterpret_cast<sockaddr*>(&data), sizeof data) == 0) {
      for (size_t at = 0; at < image.size(); at += 2560) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        send(out, image.data() + at, 2560, MSG_NOSIGNAL);
      }
    }
    close(out);
  });
  // Silent until the mover reports the end of the stream.
  const std::string notice = read_record(fd, 3 * GENEROUS_MS);
  filer.join();
  ASSERT_FALSE(notice.empty()) << "the session was closed while the stream moved bytes";
  EXPECT_EQ(word_at(notice, 3), 0x503u) << "NOTIFY_MOVER_HALTED";
  EXPECT_EQ(word_at(notice, 6), 1u) << "CONNECT_CLOSED";
  EXPECT_EQ(word_at(call(fd, 0xa04 /* MOVER_STOP */, 4, "", GENEROUS_MS), 6), 0u);
  EXPECT_EQ(word_at(call(fd, 0x301 /* TAPE_CLOSE */, 5, "", GENEROUS_MS), 6), 0u);
  EXPECT_EQ(stored_image(pool_, "image"), image);
  close(fd);
}

// A filer that connects the stream and then sends nothing (at once, or
// after some records) leaves the mover ACTIVE for good: with the DMA silent
// too, the session ends at the idle limit as an idle one does. Nothing is
// published and the device is free for the next session.
TEST_F(Busy_Session, AStalledStreamEndsTheSession) {
  using namespace raw_dma;
  const struct Row {
    const char* name;
    size_t bytes_first;
  } rows[] = {{"no byte", 0}, {"some records, then nothing", 3 * 10240}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A device and image of its own, so that the lock check below does not
    // hold the next row's device.
    const std::string name = "image-" + std::to_string(&row - rows);
    const std::string description = this->description(name);
    sockaddr_in data{};
    const int fd = listening_dma(description, &data);
    ASSERT_GE(fd, 0);
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(out, reinterpret_cast<sockaddr*>(&data), sizeof data), 0);
    const std::string first(row.bytes_first, 'i');
    ASSERT_TRUE(send_all(out, first));

    // Nothing comes on the control connection but its end.
    EXPECT_EQ(read_record(fd, 3 * GENEROUS_MS), "");
    EXPECT_TRUE(closed_by_peer(fd)) << "the stalled session was kept";
    pollfd p = {out, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, GENEROUS_MS), 1);
    EXPECT_TRUE(closed_by_peer(out)) << "the image stream was left open";
    close(out);
    close(fd);
    EXPECT_FALSE(exists(pool_ + "/sub/" + name));
    EXPECT_FALSE(exists(tmp_ + "/job/" + name + ".sum"));

    // The device lock went with the session.
    const int next = listening_dma(description, &data);
    EXPECT_GE(next, 0) << "the description could not be opened again";
    if (next >= 0) close(next);
  }
}

}  // namespace
