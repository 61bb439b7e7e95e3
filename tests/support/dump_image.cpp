/*
 * Generates and checks dump images without storing them, since any byte range of an image is
 * computed from its header alone. encode() lays out the 48-byte header little-endian, with an
 * FNV-1a check word over its first 40 bytes. parse() reverses this and rejects headers that a
 * backup would not produce. Each change's bytes come from hashing the file system hash, the change
 * number and the word index. fill() can therefore start at any offset, and matches() compares data
 * against regenerated bytes piece by piece.
 */
#include "support/dump_image.h"

#include <algorithm>
#include <cstring>

namespace test {

namespace {

const unsigned char MAGIC[8] = {'T', 'F', 'D', 'U', 'M', 'P', 0, 1};
// The check word covers everything from the magic through upto.
const size_t CHECKED = 40;  // the header's bytes before its check word

uint64_t fnv1a(const unsigned char* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Eight bytes of change `change`'s block, from byte 8 * `word` on.
uint64_t change_word(uint64_t fs_hash, uint64_t change, uint64_t word) {
  return mix(mix(fs_hash ^ change) + word);
}

// put and get handle the low `bytes` bytes of a value, least significant first.
void put(unsigned char* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t get(const unsigned char* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

uint64_t dump_fs_hash(const std::string& name) {
  return fnv1a(reinterpret_cast<const unsigned char*>(name.data()), name.size());
}

Dump_Image::Dump_Image(const Dump_Header& header) : header_(header) {}

uint64_t Dump_Image::length() const {
  // For example, base 3, upto 7 and change_bytes 100 give 48 + 4 * 100 = 448 bytes.
  return HEADER_SIZE + (header_.upto - header_.base) * header_.change_bytes;
}

void Dump_Image::encode(unsigned char* out) const {
  std::memcpy(out, MAGIC, sizeof MAGIC);
  put(out + 8, header_.fs_hash, 8);
  put(out + 16, static_cast<uint32_t>(header_.level), 4);
  put(out + 20, header_.change_bytes, 4);
  put(out + 24, header_.base, 8);
  put(out + 32, header_.upto, 8);
  put(out + CHECKED, fnv1a(out, CHECKED), 8);
}

void Dump_Image::fill(uint64_t offset, unsigned char* out, size_t n) const {
  // The whole header is regenerated and only the requested slice copied. A range that ends inside
  // the header leaves n at 0, so the loop below does nothing.
  if (offset < HEADER_SIZE) {
    unsigned char head[HEADER_SIZE];
    encode(head);
    const size_t part = std::min<size_t>(n, HEADER_SIZE - static_cast<size_t>(offset));
    std::memcpy(out, head + offset, part);
    offset += part;
    out += part;
    n -= part;
  }
  const uint64_t block = header_.change_bytes;
  // Starts at UINT64_MAX so that the first byte computes its word rather than using the initial 0.
  uint64_t word_of = UINT64_MAX;  // the change and word `word` holds, as one index
  uint64_t word = 0;
  for (size_t i = 0; i < n; i++) {
    // Offsets count from the first change block. With block 100 and at 250: change base + 3,
    // in_block 50, word 6, index 206, and the byte is taken from bits 16 to 23. Caching by index
    // hashes once per 8 bytes instead of once per byte.
    const uint64_t at = offset + i - HEADER_SIZE;
    const uint64_t change = header_.base + 1 + at / block;
    const uint64_t in_block = at % block;
    const uint64_t index = at / block * block + in_block / 8;
    if (index != word_of) {
      word = change_word(header_.fs_hash, change, in_block / 8);
      word_of = index;
    }
    out[i] = static_cast<unsigned char>(word >> (8 * (in_block % 8)));
  }
}

// Regenerates and compares in 4096-byte pieces, stopping at the first mismatch; n of 0 yields
// true.
bool Dump_Image::matches(uint64_t offset, const unsigned char* data, size_t n) const {
  unsigned char want[4096];
  while (n > 0) {
    const size_t part = std::min(n, sizeof want);
    fill(offset, want, part);
    if (std::memcmp(want, data, part) != 0) return false;
    offset += part;
    data += part;
    n -= part;
  }
  return true;
}

// Reads HEADER_SIZE bytes from `bytes`. It checks the magic, then the check word, then the ranges
// of the fields, so `why` names the first problem found.
bool Dump_Image::parse(const unsigned char* bytes, Dump_Header* out, std::string* why) {
  if (std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0) {
    *why = "no dump image";
    return false;
  }
  if (get(bytes + CHECKED, 8) != fnv1a(bytes, CHECKED)) {
    *why = "damaged header";
    return false;
  }
  Dump_Header h;
  h.fs_hash = get(bytes + 8, 8);
  // The level is read as a full 4-byte field into 64 bits, so any stored value of 10 or more is
  // rejected below instead of wrapping into range.
  const uint64_t level = get(bytes + 16, 4);
  h.change_bytes = static_cast<uint32_t>(get(bytes + 20, 4));
  h.base = get(bytes + 24, 8);
  h.upto = get(bytes + 32, 8);
  if (level >= DUMP_LEVELS) {
    *why = "level " + std::to_string(level);
    return false;
  }
  h.level = static_cast<int>(level);
  if (h.change_bytes == 0 || h.change_bytes > MAX_CHANGE_BYTES) {
    *why = "change blocks of " + std::to_string(h.change_bytes) + " bytes";
    return false;
  }
  // Level 0 must start at base 0, as backup() gives it.
  if (h.base > h.upto || (h.level == 0 && h.base != 0)) {
    *why = "level " + std::to_string(h.level) + " with base " + std::to_string(h.base) + " and upto " +
           std::to_string(h.upto);
    return false;
  }
  // Requires (upto - base) * change_bytes + HEADER_SIZE to fit in 64 bits, tested by division so
  // the product is never formed. change_bytes was checked as nonzero above.
  if (h.upto - h.base > (UINT64_MAX - HEADER_SIZE) / h.change_bytes) {
    *why = "image longer than a stream can be";
    return false;
  }
  *out = h;
  return true;
}

}  // namespace test
