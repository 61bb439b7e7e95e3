// Images written through the client and read back, for every codec.
#include <sys/stat.h>

#include "platform/runtime/compression_names.h"
#include "platform/storage/image_format.h"
#include "storage_fixture.h"

namespace test {
namespace {

// Default chunk size for images; the size cases below are multiples of it so that data ends
// exactly on a chunk boundary or just past one.
const size_t CHUNK = storage::DEFAULT_CHUNK_SIZE;

// One compression setup: the options a writer is given (method, level, workers) and the codec id
// that the image header must then carry, which is checked after each read.
struct Codec_Case {
  const char* name;
  int method;
  int level;
  uint32_t image_codec;
  int workers;
};

// The zlib rows ask for COMPR_AUTO at level 6 and expect CODEC_ZLIB in the image, so the test pins
// what AUTO gives. The rows with 3 workers send the same codecs through the threaded path.
const Codec_Case codecs[] = {
    {"none", COMPR_NONE, 1, storage::CODEC_NONE, 0},
    {"zlib", COMPR_AUTO, 6, storage::CODEC_ZLIB, 0},
    {"zstd", COMPR_ZSTD, 1, storage::CODEC_ZSTD, 0},
    {"zstd, 3 workers", COMPR_ZSTD, 1, storage::CODEC_ZSTD, 3},
    {"zlib, 3 workers", COMPR_AUTO, 6, storage::CODEC_ZLIB, 3},
};

struct Size_Case {
  const char* name;
  size_t length;
};

// Length 0 checks that an image with no chunks still ends in exactly one zero read. 4 * CHUNK ends
// on a boundary, and 2 * CHUNK + 12345 leaves a short last chunk.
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

// Crosses every codec, length and record size, 5 * 5 * 3 = 75 images, each with its own seed and
// path so that no image overwrites another.
TEST_F(Round_Trip, SameBytesComeBackAndTheEndIsZeroOnce) {
  uint32_t seed = 1;
  for (const Codec_Case& c : codecs) {
    for (const Size_Case& s : sizes) {
      for (size_t record : records) {
        SCOPED_TRACE(std::string(c.name) + ", " + s.name + ", records of " + std::to_string(record));
        options_.compression_method = c.method;
        options_.compression_level = c.level;
        options_.compression_workers = c.workers;
        const Bytes data = make_bytes(s.length, seed++);
        // The seed has already been bumped here, so the first case makes data from seed 1 and
        // writes it to "set/2"; each path is still distinct.
        const std::string path = "set/" + std::to_string(seed);
        write_image(path, data, record);

        Client_IO_Ex io;
        ASSERT_TRUE(connect(io)) << io.error();
        ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_READ, 0, 0)) << io.error();
        // Reads in the same record size the image was written with. read_to_end also checks that a
        // short count only comes last.
        const Read_Result r = read_to_end(io, record);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_TRUE(r.zero_at_end);
        EXPECT_EQ(r.zeros, 1);
        // Compared with == rather than EXPECT_EQ so that a mismatch prints only the two sizes, not
        // whole buffers.
        EXPECT_TRUE(r.bytes == data) << "got " << r.bytes.size() << " bytes of " << data.size();
        EXPECT_TRUE(io.close()) << io.error();

        // The codec asked for is the one in the image.
        const Bytes file = read_file(pool_ + "/" + path);
        // Guards the header read below against a file shorter than a header.
        ASSERT_GE(file.size(), storage::IMAGE_HEADER_SIZE);
        // The 32-bit word at byte 12 of the header must equal the codec this row expects.
        EXPECT_EQ(storage::load_le32(file.data() + 12), c.image_codec);
      }
    }
  }
}

// storage_size() must match the file on disk both after writing and after a read-only open of the
// same image.
TEST_F(Round_Trip, StorageSizeIsTheSizeOnDisk) {
  for (const Codec_Case& c : codecs) {
    SCOPED_TRACE(c.name);
    options_.compression_method = c.method;
    options_.compression_level = c.level;
    options_.compression_workers = c.workers;
    // Three full chunks and a 99-byte tail. Seed 7 for every codec gives the same content, so the
    // sizes are comparable across rows.
    const Bytes data = make_bytes(3 * CHUNK + 99, 7);
    // `&c - codecs` is the row index, so the paths run from sized.0 to sized.4.
    const std::string path = "sized." + std::to_string(&c - codecs);
    Client_IO_Ex io;
    ASSERT_TRUE(connect(io));
    ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_WRITE, 0, 0));
    ASSERT_EQ(io.write(data.data(), data.size()), data.size());
    ASSERT_TRUE(io.close()) << io.error();
    struct stat st;
    ASSERT_EQ(stat((pool_ + "/" + path).c_str(), &st), 0);
    EXPECT_EQ(io.storage_size(), static_cast<uint64_t>(st.st_size));
    // Without a codec, headers and trailer come on top of the data, so the file is strictly
    // larger. make_bytes text is word-like, so a real codec must get it below half.
    if (c.image_codec == storage::CODEC_NONE)
      EXPECT_GT(io.storage_size(), data.size());
    else
      EXPECT_LT(io.storage_size(), data.size() / 2) << "the bytes compress well";

    // The same io object is reopened and closed without reading; its storage size must still be
    // the file's size.
    ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_READ, 0, 0));
    ASSERT_TRUE(io.close());
    EXPECT_EQ(io.storage_size(), static_cast<uint64_t>(st.st_size));
  }
}

// Written with zstd at level 3, then read with a method and level that name nothing. The read must
// still decode, so the reader takes the codec from the image.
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

// Two chunks of xorshift output, which zstd cannot shrink. The expected size is the header, two
// chunk headers each with a raw chunk body, and the trailer, so no chunk grew from compression.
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

TEST_F(Round_Trip, ImagesWrittenBeforeStillRead) {
  // Small images of each codec as earlier builds wrote them, byte for byte.
  std::string text;
  // Twenty lines, "tape record 0\n" to "tape record 19\n", then "!": the text that every stored
  // image must decode to.
  for (int i = 0; i < 20; ++i) text += "tape record " + std::to_string(i) + "\n";
  text += "!";
  const Bytes data(text.begin(), text.end());
  struct Stored {
    const char* name;
    const char* hex;
  };
  // Hex dumps of whole image files, written into the pool unchanged and then read through the
  // client.
  const Stored stored[] = {
      {"none",
       "53544f52494d47310100000000000000030000000000100000000000febe25c143484e4b2301000023010000c44e493c74617065"
       "207265636f726420300a74617065207265636f726420310a74617065207265636f726420320a74617065207265636f726420"
       "330a74617065207265636f726420340a74617065207265636f726420350a74617065207265636f726420360a746170652072"
       "65636f726420370a74617065207265636f726420380a74617065207265636f726420390a74617065207265636f7264203130"
       "0a74617065207265636f72642031310a74617065207265636f72642031320a74617065207265636f72642031330a74617065"
       "207265636f72642031340a74617065207265636f72642031350a74617065207265636f72642031360a74617065207265636f"
       "72642031370a74617065207265636f72642031380a74617065207265636f72642031390a2154524c52412b76532301000000"
       "0000000100000000000000"},
      {"zlib",
       "53544f52494d47310100000001000000060000000000100000000000f0379fc743484e4b230100004c0000008e92fbe5789c5d"
       "cebb11802000c0d09e297003e207651c4fa8f538f63f5b63f9aa649c4f8bbd5d77af3185f111d22c2dd22a6d529676e9908a"
       "ebbf19dfe01dfc8387f0115ec24f788a12a6171c655f2254524c52412b765323010000000000000100000000000000"},
      {"zstd",
       "53544f52494d47310100000002000000030000000000100000000000f3d3d12043484e4b230100005d000000ad9ea3cd28b52f"
       "fd6023009d0200340274617065207265636f726420300a313233343536373839313131313131313138390a21130032325e5e"
       "661693a562f2514c6613934562f2454c0e88e90e1c0c1c028e0307038780e3c0c1c021e0b8829b4a54524c52412b76532301"
       "0000000000000100000000000000"},
  };
  for (const Stored& s : stored) {
    Bytes file;
    // Takes two hex digits at a time; an odd trailing digit ends the loop instead of being read
    // past the terminator.
    for (const char* h = s.hex; h[0] && h[1]; h += 2)
      file.push_back(static_cast<unsigned char>(std::stoi(std::string(h, 2), nullptr, 16)));
    write_file(pool_ + "/" + s.name, file);
    // Read by the caller alone and through decompression workers.
    for (int workers : {0, 2}) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(workers) + " workers");
      options_.compression_workers = workers;
      Client_IO_Ex io;
      ASSERT_TRUE(connect(io));
      ASSERT_TRUE(io.open(s.name, Client_IO_Base::OPEN_READ, 0, 0)) << io.error();
      // Records of 7 bytes force many small reads that cut across the decoded text and across
      // chunk ends.
      const Read_Result r = read_to_end(io, 7);
      EXPECT_TRUE(r.zero_at_end) << r.error;
      EXPECT_TRUE(r.bytes == data);
    }
  }
}

}  // namespace
}  // namespace test
