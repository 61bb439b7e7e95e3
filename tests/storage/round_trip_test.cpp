// Images written through the client and read back, for every codec.
#include <sys/stat.h>

#include "platform/runtime/compression_names.h"
#include "platform/storage/image_format.h"
#include "storage_fixture.h"

namespace test {
namespace {

const size_t CHUNK = storage::DEFAULT_CHUNK_SIZE;

struct Codec_Case {
  const char* name;
  int method;
  int level;
  uint32_t image_codec;
};

const Codec_Case codecs[] = {
    {"none", COMPR_NONE, 1, storage::CODEC_NONE},
    {"zlib", COMPR_AUTO, 6, storage::CODEC_ZLIB},
    {"zstd", COMPR_ZSTD, 1, storage::CODEC_ZSTD},
};

struct Size_Case {
  const char* name;
  size_t length;
};

const Size_Case sizes[] = {
    {"empty", 0},
    {"one byte", 1},
    {"one chunk", CHUNK},
    {"many chunks", 4 * CHUNK},
    {"odd length", 2 * CHUNK + 12345},
};

// Calls of the tape's record size, of an awkward one, and of more than a
// chunk (which reads go straight into).
const size_t records[] = {65536, 1000, 3 * CHUNK + 7};

class Round_Trip : public Pool_Test {};

TEST_F(Round_Trip, SameBytesComeBackAndTheEndIsZeroOnce) {
  uint32_t seed = 1;
  for (const Codec_Case& c : codecs) {
    for (const Size_Case& s : sizes) {
      for (size_t record : records) {
        SCOPED_TRACE(std::string(c.name) + ", " + s.name + ", records of " + std::to_string(record));
        options_.compression_method = c.method;
        options_.compression_level = c.level;
        const Bytes data = make_bytes(s.length, seed++);
        const std::string path = std::string("set/") + c.name + "." + std::to_string(seed);
        write_image(path, data, record);

        Client_IO_Ex io;
        ASSERT_TRUE(connect(io)) << io.error();
        ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_READ, 0, 0)) << io.error();
        const Read_Result r = read_to_end(io, record);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_TRUE(r.zero_at_end);
        EXPECT_EQ(r.zeros, 1);
        EXPECT_TRUE(r.bytes == data) << "got " << r.bytes.size() << " bytes of " << data.size();
        EXPECT_TRUE(io.close()) << io.error();

        // The codec asked for is the one in the image.
        const Bytes file = read_file(pool_ + "/" + path);
        ASSERT_GE(file.size(), storage::IMAGE_HEADER_SIZE);
        EXPECT_EQ(storage::load_le32(file.data() + 12), c.image_codec);
      }
    }
  }
}

TEST_F(Round_Trip, StorageSizeIsTheSizeOnDisk) {
  for (const Codec_Case& c : codecs) {
    SCOPED_TRACE(c.name);
    options_.compression_method = c.method;
    options_.compression_level = c.level;
    const Bytes data = make_bytes(3 * CHUNK + 99, 7);
    const std::string path = std::string("sized.") + c.name;
    Client_IO_Ex io;
    ASSERT_TRUE(connect(io));
    ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_WRITE, 0, 0));
    ASSERT_EQ(io.write(data.data(), data.size()), data.size());
    ASSERT_TRUE(io.close()) << io.error();
    struct stat st;
    ASSERT_EQ(stat((pool_ + "/" + path).c_str(), &st), 0);
    EXPECT_EQ(io.storage_size(), static_cast<uint64_t>(st.st_size));
    if (c.image_codec == storage::CODEC_NONE)
      EXPECT_GT(io.storage_size(), data.size());
    else
      EXPECT_LT(io.storage_size(), data.size() / 2) << "the bytes compress well";

    ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_READ, 0, 0));
    ASSERT_TRUE(io.close());
    EXPECT_EQ(io.storage_size(), static_cast<uint64_t>(st.st_size));
  }
}

TEST_F(Round_Trip, ReadingFollowsTheImageNotTheOptions) {
  options_.compression_method = COMPR_ZSTD;
  options_.compression_level = 3;
  const Bytes data = make_bytes(CHUNK + 5, 3);
  write_image("packed", data);
  // Options that would name no codec at all do not matter to a reader.
  options_.compression_method = COMPR_MAX;
  options_.compression_level = 1000;
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  ASSERT_TRUE(io.open("packed", Client_IO_Base::OPEN_READ, 0, 0)) << io.error();
  const Read_Result r = read_to_end(io, 65536);
  EXPECT_TRUE(r.zero_at_end) << r.error;
  EXPECT_TRUE(r.bytes == data);
}

TEST_F(Round_Trip, IncompressibleChunksAreStoredAsTheyAre) {
  Bytes data(2 * CHUNK);
  uint64_t x = 88172645463325252ull;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x);
  }
  options_.compression_method = COMPR_ZSTD;
  write_image("noise", data);
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  ASSERT_TRUE(io.open("noise", Client_IO_Base::OPEN_READ, 0, 0));
  const Read_Result r = read_to_end(io, 65536);
  EXPECT_TRUE(r.zero_at_end) << r.error;
  EXPECT_TRUE(r.bytes == data);
  EXPECT_TRUE(io.close());
  EXPECT_EQ(io.storage_size(), storage::IMAGE_HEADER_SIZE + 2 * (storage::CHUNK_HEADER_SIZE + CHUNK) +
                                   storage::TRAILER_SIZE);
}

}  // namespace
}  // namespace test
