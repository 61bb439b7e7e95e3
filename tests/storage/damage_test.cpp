// Damaged and cut images are errors, never an early end of the image.
#include <functional>

#include "platform/runtime/compression_names.h"
#include "platform/storage/image_format.h"
#include "storage_fixture.h"

namespace test {
namespace {

// Where the parts of a sound image lie, found by walking its headers.
struct Layout {
  std::vector<size_t> chunks;  // offset of each chunk header
  std::vector<size_t> stored;  // stored length of each chunk
  size_t trailer = 0;
};

Layout layout_of(const Bytes& image) {
  Layout l;
  size_t at = 32;
  while (at + 16 <= image.size() && storage::load_le32(image.data() + at) == 0x4B4E4843) {
    l.chunks.push_back(at);
    l.stored.push_back(storage::load_le32(image.data() + at + 8));
    at += 16 + l.stored.back();
  }
  l.trailer = at;
  return l;
}

struct Damage_Case {
  const char* name;
  std::function<void(Bytes&, const Layout&)> damage;
};

void flip(Bytes& b, size_t at) { b.at(at) ^= 0x20; }

const Damage_Case damages[] = {
    {"magic", [](Bytes& b, const Layout&) { flip(b, 0); }},
    {"header field", [](Bytes& b, const Layout&) { flip(b, 20); }},
    {"raw length of a chunk", [](Bytes& b, const Layout& l) { flip(b, l.chunks[1] + 4); }},
    {"stored length of a chunk", [](Bytes& b, const Layout& l) { flip(b, l.chunks[1] + 9); }},
    {"checksum of a chunk", [](Bytes& b, const Layout& l) { flip(b, l.chunks[0] + 12); }},
    {"tag of a chunk", [](Bytes& b, const Layout& l) { flip(b, l.chunks[2]); }},
    {"first payload byte", [](Bytes& b, const Layout& l) { flip(b, l.chunks[0] + 16); }},
    {"middle of a payload", [](Bytes& b, const Layout& l) { flip(b, l.chunks[1] + 16 + l.stored[1] / 2); }},
    {"last payload byte", [](Bytes& b, const Layout& l) { flip(b, l.trailer - 1); }},
    {"trailer tag", [](Bytes& b, const Layout& l) { flip(b, l.trailer); }},
    {"trailer length", [](Bytes& b, const Layout& l) { flip(b, l.trailer + 8); }},
    {"trailer count", [](Bytes& b, const Layout& l) { flip(b, l.trailer + 16); }},
    {"cut in the header", [](Bytes& b, const Layout&) { b.resize(20); }},
    {"empty file", [](Bytes& b, const Layout&) { b.clear(); }},
    {"cut after a chunk header", [](Bytes& b, const Layout& l) { b.resize(l.chunks[1] + 16); }},
    {"cut in a payload", [](Bytes& b, const Layout& l) { b.resize(l.chunks[1] + 16 + l.stored[1] / 3); }},
    {"trailer missing", [](Bytes& b, const Layout& l) { b.resize(l.trailer); }},
    {"cut in the trailer", [](Bytes& b, const Layout& l) { b.resize(l.trailer + 10); }},
    {"data after the trailer", [](Bytes& b, const Layout&) { b.push_back(0); }},
    {"a chunk left out",
     [](Bytes& b, const Layout& l) { b.erase(b.begin() + l.chunks[1], b.begin() + l.chunks[2]); }},
    {"two chunks swapped",
     [](Bytes& b, const Layout& l) {
       // The first two chunks are whole ones of the same size.
       Bytes first(b.begin() + l.chunks[0], b.begin() + l.chunks[1]);
       Bytes second(b.begin() + l.chunks[1], b.begin() + l.chunks[2]);
       std::copy(second.begin(), second.end(), b.begin() + l.chunks[0]);
       std::copy(first.begin(), first.end(), b.begin() + l.chunks[0] + second.size());
     }},
};

struct Codec_Case {
  const char* name;
  int method;
};

const Codec_Case codecs[] = {{"none", COMPR_NONE}, {"zlib", COMPR_AUTO}, {"zstd", COMPR_ZSTD}};

class Damage : public Pool_Test {};

TEST_F(Damage, IsAnErrorNeverAnEarlyEnd) {
  for (const Codec_Case& c : codecs) {
    options_.compression_method = c.method;
    options_.compression_workers = 0;
    // Noise at the start of each chunk keeps compressed chunks of one size
    // apart; three whole chunks and a short one.
    const Bytes data = make_bytes(3 * storage::DEFAULT_CHUNK_SIZE + 1000, 11);
    const std::string sound_path = std::string("sound.") + c.name;
    write_image(sound_path, data);
    const Bytes sound = read_file(pool_ + "/" + sound_path);
    const Layout layout = layout_of(sound);
    ASSERT_EQ(layout.chunks.size(), 4u);
    ASSERT_EQ(layout.trailer + storage::TRAILER_SIZE, sound.size());

    for (const Damage_Case& d : damages) {
      // Read by the caller's thread alone, and read ahead by workers.
      for (const auto& [record, workers] : {std::pair<size_t, int>{65536, 0}, {4 * storage::DEFAULT_CHUNK_SIZE, 0},
                                            {65536, 3}, {4 * storage::DEFAULT_CHUNK_SIZE, 2}}) {
        SCOPED_TRACE(std::string(c.name) + ": " + d.name + ", records of " + std::to_string(record) + ", " +
                     std::to_string(workers) + " workers");
        options_.compression_workers = workers;
        Bytes damaged = sound;
        d.damage(damaged, layout);
        write_file(pool_ + "/damaged", damaged);

        Client_IO_Ex io;
        ASSERT_TRUE(connect(io));
        if (!io.open("damaged", Client_IO_Base::OPEN_READ, 0, 0)) {
          EXPECT_STRNE(io.error(), "");
          continue;
        }
        const Read_Result r = read_to_end(io, record);
        EXPECT_TRUE(r.failed);
        EXPECT_FALSE(r.zero_at_end);
        EXPECT_NE(r.error, "");
        // What came before the error is the image's own beginning.
        ASSERT_LE(r.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin()));
        // And the reader stays failed.
        char byte;
        EXPECT_EQ(io.read(&byte, 1), -1);
      }
    }
  }
}

}  // namespace
}  // namespace test
