// Rolling write-back while an image is written: which ranges go to the disk
// and when, and what a failure to write them back does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/image_reader.h"
#include "platform/storage/image_writer.h"
#include "storage_fixture.h"

namespace test {
namespace {

const uint32_t CHUNK = 4096;
const uint64_t WINDOW = 4 * (CHUNK + storage::CHUNK_HEADER_SIZE);

struct Range_Call {
  uint64_t offset;
  uint64_t length;
  unsigned flags;
  uint64_t file_size;  // the file's size when the call came
};

std::vector<Range_Call> g_calls;
int g_fail_at = -1;  // the call that fails, -1 for none
int g_fail_errno = 0;

int watch_range_sync(int fd, off_t offset, off_t length, unsigned flags) {
  struct stat st;
  fstat(fd, &st);
  g_calls.push_back({static_cast<uint64_t>(offset), static_cast<uint64_t>(length), flags,
                     static_cast<uint64_t>(st.st_size)});
  if (static_cast<int>(g_calls.size()) - 1 == g_fail_at) {
    errno = g_fail_errno;
    return -1;
  }
  return 0;
}

const unsigned WAIT = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

class Write_Back_Test : public ::testing::Test {
 protected:
  ~Write_Back_Test() override { close_image(); }

  // A fresh image file and no calls seen.
  void open_image() {
    close_image();
    g_calls.clear();
    g_fail_at = -1;
    fd_ = open(dir_.file("image").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void close_image() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  std::unique_ptr<storage::Image_Writer> make_writer() {
    storage::Writer_Tuning tuning;
    tuning.write_back_window = WINDOW;
    tuning.range_sync = watch_range_sync;
    return std::make_unique<storage::Image_Writer>(fd_, storage::Image_Header{storage::CODEC_NONE, 1, CHUNK},
                                                   nullptr, tuning);
  }

  Temp_Dir dir_;
  int fd_ = -1;
};

TEST_F(Write_Back_Test, EachWindowGoesOutOnceWholeAndTheOneBeforeIsWaitedFor) {
  struct Case {
    const char* name;
    size_t length;
    size_t record;
  };
  // The header counts too: the first window ends inside the fourth chunk.
  const Case cases[] = {
      {"less than a window", 2 * CHUNK, 1000},
      {"chunks that end on a window boundary", 16 * CHUNK, CHUNK},
      {"a short last chunk past a boundary", 9 * CHUNK + 17, 3000},
      {"many windows in one call", 40 * CHUNK + 5, 40 * CHUNK + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_image();
    auto writer = make_writer();
    std::string why;
    ASSERT_TRUE(writer->start(why)) << why;
    const Bytes data = make_bytes(c.length, 3);
    for (size_t at = 0; at < data.size(); at += c.record)
      ASSERT_TRUE(writer->write(data.data() + at, std::min(c.record, data.size() - at), why)) << why;
    ASSERT_TRUE(writer->finish(why)) << why;

    // Every full window of the chunks written is started in order, only
    // once all its bytes are in the file, and each one but the last two is
    // waited for right after the next one starts.
    const uint64_t chunk_bytes =
        storage::IMAGE_HEADER_SIZE + (c.length + CHUNK - 1) / CHUNK * storage::CHUNK_HEADER_SIZE + c.length;
    const uint64_t windows = chunk_bytes / WINDOW;
    std::vector<Range_Call> starts, waits;
    for (const Range_Call& call : g_calls) {
      EXPECT_EQ(call.length, WINDOW);
      EXPECT_GE(call.file_size, call.offset + call.length) << "a window went out before it was written";
      if (call.flags == SYNC_FILE_RANGE_WRITE) {
        EXPECT_EQ(call.offset, starts.size() * WINDOW);
        EXPECT_EQ(waits.size() + 1, starts.size() > 0 ? starts.size() : 1u);
        starts.push_back(call);
      } else {
        EXPECT_EQ(call.flags, WAIT);
        EXPECT_EQ(call.offset, waits.size() * WINDOW);
        EXPECT_EQ(starts.size(), waits.size() + 2);
        waits.push_back(call);
      }
    }
    EXPECT_EQ(starts.size(), windows);
    EXPECT_EQ(waits.size(), windows > 0 ? windows - 1 : 0);

    // The bytes placed piece by piece read back whole, short last chunk too.
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    storage::Image_Reader reader(fd_);
    ASSERT_TRUE(reader.start(why)) << why;
    Bytes back(c.length + 1);
    EXPECT_EQ(reader.read(back.data(), back.size(), why), static_cast<ssize_t>(c.length)) << why;
    back.resize(c.length);
    EXPECT_TRUE(back == data);
  }
}

TEST_F(Write_Back_Test, AFailureToWriteBackFailsTheImage) {
  struct Case {
    const char* name;
    int fail_at;
    int error;
    bool fails;
  };
  const Case cases[] = {
      {"start of a window", 0, EIO, true},
      {"wait for a window", 2, ENOSPC, true},
      {"not served by the file system", 0, EINVAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_image();
    g_fail_at = c.fail_at;
    g_fail_errno = c.error;
    auto writer = make_writer();
    std::string why;
    ASSERT_TRUE(writer->start(why));
    const Bytes data = make_bytes(20 * CHUNK, 5);
    bool ok = true;
    for (size_t at = 0; ok && at < data.size(); at += CHUNK) ok = writer->write(data.data() + at, CHUNK, why);
    EXPECT_EQ(ok, !c.fails);
    if (c.fails) {
      EXPECT_NE(why.find("cannot write the image back to disk"), std::string::npos) << why;
      EXPECT_FALSE(writer->finish(why));
    } else {
      EXPECT_TRUE(writer->finish(why)) << why;
      EXPECT_EQ(g_calls.size(), 1u) << "write-back is left off once the file system refused it";
    }
  }
}

}  // namespace
}  // namespace test
