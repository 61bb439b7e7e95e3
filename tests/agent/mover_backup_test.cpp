// Backups through a real image stream into a folder pool: whole records,
// the tail padded, one halt and one notice; resets, window ends and a
// storage that fails.
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/json_value/json_reader.h"
#include "support/process.h"
#include "tape_session_fixture.h"

namespace test {
namespace {

class Backup_Test : public Tape_Session_Test {
 protected:
  // Opens "image" for writing, has the filer send `data` and runs the
  // mover until it leaves ACTIVE. The filer may still be sending when the
  // mover paused.
  std::unique_ptr<Filer> run_backup(const Bytes& data, unsigned long record_size, bool reset = false) {
    EXPECT_EQ(tape().tape_open(write_description(description()).c_str(), Client_IO_Base::OPEN_WRITE),
              NDMP9_NO_ERR);
    tape().mover_set_record_size(record_size);
    const ndmp9_addr addr = listen(NDMP9_MOVER_MODE_READ);
    std::unique_ptr<Filer> filer = Filer::sender(addr, data, reset);
    EXPECT_TRUE(pump([&] { return tape().is_mover_halt() || tape().is_mover_pause(); }));
    return filer;
  }
};

class Stream_Length_Test : public Backup_Test,
                           public ::testing::WithParamInterface<std::tuple<size_t, unsigned long>> {};

TEST_P(Stream_Length_Test, WholeRecordsPaddedTailOneHaltOneNotice) {
  const size_t length = std::get<0>(GetParam());
  const unsigned long record_size = std::get<1>(GetParam());
  const Bytes data = pattern_bytes(length, static_cast<uint32_t>(length + record_size));
  const Bytes expected = padded(data, record_size);

  run_backup(data, record_size)->join();
  const ndmp9_mover_get_state_reply* st = tape().mover_state();
  EXPECT_EQ(st->state, NDMP9_MOVER_STATE_HALTED);
  EXPECT_EQ(st->halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
  EXPECT_EQ(st->bytes_moved, expected.size());
  tape().mover_sync_state();
  EXPECT_EQ(st->record_num, expected.size() / record_size);

  const std::vector<Notice> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, NDMP9_NOTIFY_MOVER_HALTED);
  EXPECT_EQ(got[0].reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);

  // Stopping the mover and closing the tape publishes image and summary.
  tape().mover_stop();
  ASSERT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  bool ok = false;
  const Bytes image = read_image("image", &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(image == expected) << "image of " << image.size() << " bytes, expected " << expected.size();

  json_spirit::Value summary;
  ASSERT_TRUE(json_spirit::load_json(summary_file("image").c_str(), summary));
  const json_spirit::Object& obj = summary.get_obj();
  // The sizes, and the image they are of, by the description's keys.
  EXPECT_EQ(obj.size(), 5u);
  EXPECT_EQ(obj.at("set_size").get_uint64(), expected.size());
  EXPECT_EQ(obj.at("pool_uuid").get_str(), "p1");
  EXPECT_EQ(obj.at("subdir").get_str(), "sub");
  EXPECT_EQ(obj.at("name").get_str(), "image");
  struct stat img;
  ASSERT_EQ(stat(image_file("image").c_str(), &img), 0);
  EXPECT_EQ(obj.at("set_storage_size").get_uint64(), static_cast<uint64_t>(img.st_size));
  struct stat sum;
  ASSERT_EQ(stat(summary_file("image").c_str(), &sum), 0);
  EXPECT_EQ(sum.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(LengthsAndRecordSizes, Stream_Length_Test,
                         ::testing::Combine(::testing::Values(0, 1, 65535, 65536, 65537, 3 * 65536 + 7),
                                            ::testing::Values(512ul, 65536ul, 262144ul)));

TEST_F(Backup_Test, ResetMidStreamHaltsWithConnectError) {
  run_backup(pattern_bytes(300000, 7), 65536, true)->join();
  EXPECT_EQ(tape().mover_state()->state, NDMP9_MOVER_STATE_HALTED);
  EXPECT_EQ(tape().mover_state()->halt_reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
  const std::vector<Notice> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
}

TEST_F(Backup_Test, WindowEndPausesForSeekAtTheNextByte) {
  const unsigned long record_size = 65536;
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), Client_IO_Base::OPEN_WRITE),
            NDMP9_NO_ERR);
  tape().mover_set_record_size(record_size);
  tape().mover_set_window(0, 2 * record_size, 2 * record_size);
  const ndmp9_addr addr = listen(NDMP9_MOVER_MODE_READ);
  const Bytes data = pattern_bytes(5 * record_size, 3);
  std::unique_ptr<Filer> filer = Filer::sender(addr, data);
  ASSERT_TRUE(pump([&] { return tape().is_mover_pause() || tape().is_mover_halt(); }));
  EXPECT_EQ(tape().mover_state()->pause_reason, NDMP9_MOVER_PAUSE_SEEK);
  EXPECT_EQ(tape().mover_state()->bytes_moved, 2 * record_size);
  std::vector<Notice> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, NDMP9_NOTIFY_MOVER_PAUSED);
  EXPECT_EQ(got[0].reason, NDMP9_MOVER_PAUSE_SEEK);
  EXPECT_EQ(got[0].seek_position, 2 * record_size);

  // A window to the end lets the rest through, then the stream's end halts.
  tape().mover_set_window(2 * record_size, ~0ull, ~0ull);
  tape().mover_continue();
  ASSERT_TRUE(pump([&] { return tape().is_mover_halt(); }));
  filer->join();
  EXPECT_EQ(tape().mover_state()->halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
  got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, NDMP9_NOTIFY_MOVER_HALTED);
  tape().mover_stop();
  ASSERT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  bool ok = false;
  EXPECT_TRUE(read_image("image", &ok) == data);
  EXPECT_TRUE(ok);
}

TEST_F(Backup_Test, CloseAfterHaltSendsNoSecondNotice) {
  run_backup(pattern_bytes(1000, 1), 512)->join();
  ASSERT_EQ(notices().size(), 1u);
  tape().mover_close(sess_.get());
  tape().quantum(sess_.get());
  EXPECT_TRUE(notices(100).empty());
}

// A file system that takes no more: the process may not grow a file past
// a small size, so the storage's writes fail as on a full disk.
TEST_F(Backup_Test, StorageWriteFailurePausesWithMediaErrorAndLeavesNothing) {
  const Run_Result r = run_forked(
      [&](int out_fd) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {256 * 1024, 256 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
        std::unique_ptr<Filer> filer = run_backup(pattern_bytes(8 * 1024 * 1024, 5), 65536);
        std::ostringstream out;
        const ndmp9_mover_get_state_reply* st = tape().mover_state();
        const std::vector<Notice> got = notices();
        out << "state=" << st->state << " pause=" << st->pause_reason << " notices=" << got.size();
        // The storage's own words come first, as an error log post.
        for (const Notice& n : got) {
          if (n.message == NDMP9_LOG_MESSAGE)
            out << " log=" << (n.reason == NDMP4_LOG_ERROR ? "error" : "other")
                << (n.text.find("File too large") != std::string::npos ? ":cause" : ":" + n.text);
          else
            out << " reason=" << n.reason;
        }
        out << " moved_records=" << (st->bytes_moved % 65536 == 0 ? "whole" : "part");
        // Halting closes the stream, which ends the filer's sending.
        tape().mover_abort(sess_.get());
        filer->join();
        tape().mover_stop();
        out << " close=" << tape().tape_close();
        out << " image=" << access(image_file("image").c_str(), F_OK);
        out << " summary=" << access(summary_file("image").c_str(), F_OK);
        const std::string text = out.str();
        if (write(out_fd, text.data(), text.size()) < 0) return 11;
        return ::testing::Test::HasFailure() ? 12 : 0;
      },
      60000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "state=3 pause=4 notices=2 log=error:cause reason=4 moved_records=whole close=7 image=-1 summary=-1");
}

}  // namespace
}  // namespace test
