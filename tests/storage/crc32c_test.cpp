// CRC-32C against published check values, and both forms against each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/storage/crc32c.h"

namespace {

std::vector<unsigned char> filled(size_t n, int (*byte)(size_t)) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(byte(i));
  return v;
}

TEST(Crc32c, KnownValues) {
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
    uint32_t crc;
  };
  // The check value of the algorithm, and the test vectors of RFC 3720 (B.4).
  const std::string check = "123456789";
  const Case cases[] = {
      {"check", std::vector<unsigned char>(check.begin(), check.end()), 0xE3069283},
      {"32 zeros", filled(32, [](size_t) { return 0; }), 0x8A9136AA},
      {"32 ones", filled(32, [](size_t) { return 0xff; }), 0x62A8AB43},
      {"32 rising", filled(32, [](size_t i) { return static_cast<int>(i); }), 0x46DD794E},
      {"32 falling", filled(32, [](size_t i) { return static_cast<int>(31 - i); }), 0x113FDB5C},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storage::crc32c(0, c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(storage::crc32c_portable(0, c.data.data(), c.data.size()), c.crc);
  }
}

TEST(Crc32c, FormsAgreeAtEveryLengthAndSplit) {
  std::vector<unsigned char> data(3 * 3 * 8192 + 3 * 256 + 77);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<unsigned char>(x >> 16);
  }
  // Lengths around the sizes of the blocks the fast form works in, from
  // aligned and unaligned starts.
  const size_t lengths[] = {0, 1, 7, 8, 9, 255, 256, 767, 768, 769, 3 * 8192 - 1, 3 * 8192, 3 * 8192 + 1,
                            data.size() - 3};
  for (size_t start : {0, 1, 3}) {
    for (size_t n : lengths) {
      SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(n));
      const uint32_t whole = storage::crc32c(0, data.data() + start, n);
      EXPECT_EQ(whole, storage::crc32c_portable(0, data.data() + start, n));
      const size_t half = n / 2;
      EXPECT_EQ(storage::crc32c(storage::crc32c(0, data.data() + start, half), data.data() + start + half, n - half),
                whole);
    }
  }
}

}  // namespace
