// Restores from a folder pool through a real image stream: the bytes each
// MOVER_READ allows, the end of the image only once the stream drained,
// and a damaged image as a media error.
#include <fcntl.h>
#include <unistd.h>

#include "platform/storage/image_format.h"
#include "tape_session_fixture.h"

namespace test {
namespace {

const unsigned long RECORD = 65536;

class Restore_Test : public Tape_Session_Test {
 protected:
  // Opens "image" for reading and connects the filer.
  std::unique_ptr<Filer> start_restore() {
    EXPECT_EQ(tape().tape_open(write_description(description()).c_str(), Client_IO_Base::OPEN_READ), NDMP9_NO_ERR);
    tape().mover_set_record_size(RECORD);
    const ndmp9_addr addr = listen(NDMP9_MOVER_MODE_WRITE);
    std::unique_ptr<Filer> filer = Filer::receiver(addr);
    EXPECT_TRUE(pump([&] { return tape().is_mover_active(); }));
    return filer;
  }

  // Moves bytes until the mover has nothing left to give and the stream
  // holds nothing, or it paused.
  void drain() {
    ASSERT_TRUE(pump([&] {
      return tape().is_mover_pause() || (tape().mover_state()->bytes_left_to_read == 0 &&
                                         ndmchan_n_ready(stream().chan()) == 0);
    }));
  }

  // Ends the stream and returns what the filer received.
  Bytes finish(Filer& filer) {
    tape().mover_close(sess_.get());
    tape().quantum(sess_.get());
    return filer.join();
  }
};

TEST_F(Restore_Test, ReadsDeliverExactlyTheLengthsAsked) {
  const Bytes data = pattern_bytes(3 * RECORD, 11);
  store_image("image", data, RECORD);
  std::unique_ptr<Filer> filer = start_restore();

  // Lengths that end inside and across records.
  const uint64_t lengths[] = {100, RECORD - 100 + 1, RECORD + 5, 7};
  uint64_t pos = 0;
  for (uint64_t len : lengths) {
    tape().mover_read(pos, len);
    drain();
    EXPECT_TRUE(tape().is_mover_active());
    pos += len;
  }
  EXPECT_TRUE(notices(50).empty());
  const Bytes got = finish(*filer);
  EXPECT_EQ(got.size(), pos);
  EXPECT_TRUE(Bytes(data.begin(), data.begin() + static_cast<long>(pos)) == got);
}

TEST_F(Restore_Test, EndOfImagePausesOnlyAfterTheStreamDrained) {
  const Bytes data = pattern_bytes(2 * RECORD, 12);
  store_image("image", data, RECORD);
  std::unique_ptr<Filer> filer = start_restore();
  tape().mover_read(0, ~0ull);
  ASSERT_TRUE(pump([&] { return tape().is_mover_pause() || tape().is_mover_halt(); }));
  EXPECT_EQ(tape().mover_state()->pause_reason, NDMP9_MOVER_PAUSE_EOF);
  // Every byte of the image has left the buffer before the pause.
  EXPECT_EQ(ndmchan_n_ready(stream().chan()), 0u);
  const std::vector<Notice> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reason, NDMP9_MOVER_PAUSE_EOF);
  EXPECT_EQ(got[0].seek_position, data.size());
  EXPECT_TRUE(finish(*filer) == data);
}

enum Damage { FLIP_BYTE, CUT_TAIL, CUT_HALF };

class Damaged_Image_Test : public Restore_Test, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damaged_Image_Test, IsAMediaErrorNeverAnEnd) {
  // Two whole chunks of the store and a short one: the records the mover
  // reads straight into the stream span them.
  const Bytes data = pattern_bytes(40 * RECORD, 13);
  store_image("image", data, RECORD);
  const std::string file = image_file("image");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  switch (GetParam()) {
    case FLIP_BYTE: {
      const int fd = open(file.c_str(), O_RDWR);
      unsigned char b = 0;
      ASSERT_EQ(pread(fd, &b, 1, st.st_size / 2), 1);
      b ^= 0x40;
      ASSERT_EQ(pwrite(fd, &b, 1, st.st_size / 2), 1);
      close(fd);
      break;
    }
    case CUT_TAIL:
      ASSERT_EQ(truncate(file.c_str(), st.st_size - 3), 0);
      break;
    case CUT_HALF:
      ASSERT_EQ(truncate(file.c_str(), st.st_size / 2), 0);
      break;
  }
  std::unique_ptr<Filer> filer = start_restore();
  tape().mover_read(0, ~0ull);
  ASSERT_TRUE(pump([&] { return tape().is_mover_pause() || tape().is_mover_halt(); }));
  EXPECT_EQ(tape().mover_state()->pause_reason, NDMP9_MOVER_PAUSE_MEDIA_ERROR);
  const std::vector<Notice> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reason, NDMP9_MOVER_PAUSE_MEDIA_ERROR);
  // What came before the damage is intact; nothing after it was invented.
  const Bytes received = finish(*filer);
  EXPECT_LE(received.size(), data.size());
  EXPECT_TRUE(Bytes(data.begin(), data.begin() + static_cast<long>(received.size())) == received);
  // And the sound chunks before the damage all reached the filer.
  const size_t sound = GetParam() == CUT_TAIL ? data.size() : storage::DEFAULT_CHUNK_SIZE;
  EXPECT_GE(received.size(), sound);
}

INSTANTIATE_TEST_SUITE_P(Damages, Damaged_Image_Test, ::testing::Values(FLIP_BYTE, CUT_TAIL, CUT_HALF));

TEST_F(Restore_Test, AJumpBackIsAMediaError) {
  store_image("image", pattern_bytes(3 * RECORD, 14), RECORD);
  std::unique_ptr<Filer> filer = start_restore();
  tape().mover_read(0, RECORD + 10);
  drain();
  ASSERT_TRUE(tape().is_mover_active());
  // The tape cannot space back to record 0.
  tape().mover_read(0, 10);
  ASSERT_TRUE(pump([&] { return tape().is_mover_pause(); }));
  EXPECT_EQ(tape().mover_state()->pause_reason, NDMP9_MOVER_PAUSE_MEDIA_ERROR);
  finish(*filer);
}

}  // namespace
}  // namespace test
