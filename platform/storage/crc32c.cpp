#include "platform/storage/crc32c.h"

#include <isa-l/crc.h>

#include <climits>

namespace storage {

namespace {

const uint32_t POLY = 0x82F63B78u;

// Tables for eight bytes at a time: entry [k][b] is the register after
// byte b followed by k zero bytes.
struct Byte_Tables {
  uint32_t t[8][256];
};

constexpr Byte_Tables make_byte_tables() {
  Byte_Tables b{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY : c >> 1;
    b.t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) b.t[k][n] = (b.t[k - 1][n] >> 8) ^ b.t[0][b.t[k - 1][n] & 0xff];
  return b;
}

constexpr Byte_Tables byte_tables = make_byte_tables();

uint32_t load32_le(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// On the inverted register.
uint32_t portable_update(uint32_t crc, const unsigned char* p, size_t length) {
  const auto& t = byte_tables.t;
  while (length >= 8) {
    const uint32_t lo = crc ^ load32_le(p);
    const uint32_t hi = load32_le(p + 4);
    crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
          t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return crc;
}

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t length) {
  // The library works on the inverted register too, in lengths of an int.
  const unsigned char* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  while (length > 0) {
    const size_t n = length < INT_MAX ? length : INT_MAX;
    crc = crc32_iscsi(const_cast<unsigned char*>(p), static_cast<int>(n), crc);
    p += n;
    length -= n;
  }
  return ~crc;
}

uint32_t crc32c_portable(uint32_t crc, const void* data, size_t length) {
  return ~portable_update(~crc, static_cast<const unsigned char*>(data), length);
}

}  // namespace storage
