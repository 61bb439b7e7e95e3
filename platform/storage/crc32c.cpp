#include "platform/storage/crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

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

// On the inverted register, as are all the helpers below.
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

#if defined(__x86_64__)

// A linear map of the register over GF(2): m[n] is the image of bit n.
struct Matrix {
  uint32_t m[32];
};

constexpr uint32_t apply(const Matrix& a, uint32_t v) {
  uint32_t r = 0;
  for (int n = 0; v; ++n, v >>= 1)
    if (v & 1) r ^= a.m[n];
  return r;
}

constexpr Matrix compose(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int n = 0; n < 32; ++n) r.m[n] = apply(a, b.m[n]);
  return r;
}

// Feeding `bytes` zero bytes, as four byte-indexed tables, so that three
// streams computed side by side can be joined.
struct Shift_Tables {
  uint32_t t[4][256];
};

constexpr Shift_Tables make_shift_tables(size_t bytes) {
  Matrix bit{};  // one zero bit
  bit.m[0] = POLY;
  for (int n = 1; n < 32; ++n) bit.m[n] = 1u << (n - 1);
  Matrix base = compose(bit, bit);
  base = compose(base, base);
  base = compose(base, base);  // one zero byte
  Matrix op{};
  for (int n = 0; n < 32; ++n) op.m[n] = 1u << n;
  for (size_t k = bytes; k; k >>= 1) {
    if (k & 1) op = compose(base, op);
    base = compose(base, base);
  }
  Shift_Tables s{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t b = 0; b < 256; ++b) s.t[k][b] = apply(op, b << (8 * k));
  return s;
}

const size_t LONG_BLOCK = 8192;
const size_t SHORT_BLOCK = 256;
constexpr Shift_Tables long_shift = make_shift_tables(LONG_BLOCK);
constexpr Shift_Tables short_shift = make_shift_tables(SHORT_BLOCK);

inline uint64_t shift(const Shift_Tables& s, uint64_t crc) {
  return s.t[0][crc & 0xff] ^ s.t[1][(crc >> 8) & 0xff] ^ s.t[2][(crc >> 16) & 0xff] ^ s.t[3][(crc >> 24) & 0xff];
}

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The instruction has a latency of three cycles and a throughput of one:
// three independent streams keep it busy.
__attribute__((target("sse4.2"))) void sse42_triple(uint64_t& c0, const unsigned char*& p, size_t& length,
                                                    size_t block, const Shift_Tables& s) {
  while (length >= 3 * block) {
    uint64_t c1 = 0, c2 = 0;
    const unsigned char* const end = p + block;
    do {
      c0 = _mm_crc32_u64(c0, load64(p));
      c1 = _mm_crc32_u64(c1, load64(p + block));
      c2 = _mm_crc32_u64(c2, load64(p + 2 * block));
      p += 8;
    } while (p < end);
    c0 = shift(s, c0) ^ c1;
    c0 = shift(s, c0) ^ c2;
    p += 2 * block;
    length -= 3 * block;
  }
}

__attribute__((target("sse4.2"))) uint32_t sse42_update(uint32_t crc, const unsigned char* p, size_t length) {
  uint64_t c = crc;
  sse42_triple(c, p, length, LONG_BLOCK, long_shift);
  sse42_triple(c, p, length, SHORT_BLOCK, short_shift);
  for (; length >= 8; p += 8, length -= 8) c = _mm_crc32_u64(c, load64(p));
  uint32_t c32 = static_cast<uint32_t>(c);
  while (length--) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

typedef uint32_t (*Update_Fn)(uint32_t, const unsigned char*, size_t);

Update_Fn pick_update() { return __builtin_cpu_supports("sse4.2") ? sse42_update : portable_update; }

#endif

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t length) {
#if defined(__x86_64__)
  static const Update_Fn update = pick_update();
#else
  const auto update = portable_update;
#endif
  return ~update(~crc, static_cast<const unsigned char*>(data), length);
}

uint32_t crc32c_portable(uint32_t crc, const void* data, size_t length) {
  return ~portable_update(~crc, static_cast<const unsigned char*>(data), length);
}

}  // namespace storage
