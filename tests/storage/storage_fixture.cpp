#include "storage_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace test {

Bytes make_bytes(size_t length, uint32_t seed) {
  static const char* const words[] = {"tape ", "mover ", "record ", "image ", "volume ", "backup ", "\n", "0x1f "};
  Bytes out;
  out.reserve(length);
  // Seed 0 starts the xorshift state at 1 rather than 0, a state that xorshift would never leave.
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < length) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // About one step in eight (low three bits zero) emits a single raw byte. Otherwise one of the
    // eight words is copied, cut short at `length` so the result is exactly `length` bytes.
    if ((x & 7) == 0) {
      out.push_back(static_cast<unsigned char>(x >> 24));
      continue;
    }
    for (const char* w = words[(x >> 8) & 7]; *w && out.size() < length; ++w) out.push_back(*w);
  }
  return out;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads into a record-sized buffer until read returns 0 or a negative count. After the first 0 it
// returns at once, so `zeros` is 1 whenever the end was reached.
Read_Result read_to_end(Client_IO_Ex& io, size_t record) {
  Read_Result r;
  Bytes buf(record);
  bool short_seen = false;
  for (;;) {
    const ssize_t n = io.read(buf.data(), buf.size());
    if (n < 0) {
      r.failed = true;
      r.error = io.error();
      return r;
    }
    if (n == 0) {
      ++r.zeros;
      r.zero_at_end = true;
      // Past the end it stays at the end.
      if (io.read(buf.data(), buf.size()) != 0) r.zero_at_end = false;
      return r;
    }
    // A short count is only ever the last one.
    EXPECT_FALSE(short_seen) << "a short read came before the end";
    // A count below `record` is allowed only if the next call returns 0; the check fires on the
    // following nonzero read.
    short_seen = static_cast<size_t>(n) < record;
    r.bytes.insert(r.bytes.end(), buf.begin(), buf.begin() + n);
  }
}

// dir_ is declared before pool_, so it already exists when pool_ is built from it.
Pool_Test::Pool_Test() : pool_(dir_.file("pool")) {
  // Chunks of the default size whatever the host; tests that want
  // compression threads ask for them.
  options_.compression_workers = 0;
  mkdir(pool_.c_str(), 0750);
  EXPECT_TRUE(URI_Parser::parse("file://" + pool_, uri_));
}

void Pool_Test::write_image(const std::string& path, const Bytes& data, size_t record) {
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io)) << io.error();
  ASSERT_TRUE(io.open(path, Client_IO_Base::OPEN_WRITE, 0, 0)) << io.error();
  // Writes `record`-sized pieces, the last possibly short. Empty data skips the loop, so only open
  // and close run, giving an image with no chunks.
  for (size_t at = 0; at < data.size(); at += record) {
    const size_t n = std::min(record, data.size() - at);
    ASSERT_EQ(io.write(data.data() + at, n), n) << io.error();
  }
  ASSERT_TRUE(io.close()) << io.error();
  io.disconnect();
}

// Sorted so that tests can compare listings whatever order readdir gives. A missing folder yields
// an empty list.
std::vector<std::string> Pool_Test::listing(const std::string& sub) const {
  std::vector<std::string> names;
  DIR* d = opendir((pool_ + (sub.empty() ? "" : "/" + sub)).c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test
