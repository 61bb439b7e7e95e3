// The image a dump-date filer streams: a fixed header that says which
// changes of which file system it holds, then a block of bytes per change.
// A change's block depends only on the file system and the change's
// number, so the same change reads the same in every image that holds it,
// and an image read back proves which changes it brings.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace test {

// Levels 0 to 9, as dump filers take them.
enum { DUMP_LEVELS = 10 };

struct Dump_Header {
  uint64_t fs_hash = 0;  // dump_fs_hash() of the file system's name
  int level = 0;
  uint32_t change_bytes = 0;  // of each change's block
  // The image holds changes base + 1 to upto.
  uint64_t base = 0;
  uint64_t upto = 0;
};

// FNV-1a of the name: what ties an image to the file system it came from.
uint64_t dump_fs_hash(const std::string& name);

class Dump_Image {
 public:
  // Magic, file system, level, change bytes, base, upto and a check word
  // over them; little-endian.
  enum { HEADER_SIZE = 48 };
  // A change's block is at most this long, so that a header's length can
  // be trusted after its check.
  enum { MAX_CHANGE_BYTES = 1 << 20 };

  explicit Dump_Image(const Dump_Header& header);
  const Dump_Header& header() const { return header_; }
  // The header and a block for each change.
  uint64_t length() const;
  // Writes bytes [offset, offset + n) of the image, which must lie inside it.
  void fill(uint64_t offset, unsigned char* out, size_t n) const;
  // Whether `data` is the image from `offset` on.
  bool matches(uint64_t offset, const unsigned char* data, size_t n) const;

  // Reads HEADER_SIZE bytes; false with the reason when they are no header
  // this filer writes (damaged, or fields no backup makes).
  static bool parse(const unsigned char* bytes, Dump_Header* out, std::string* why);

 private:
  void encode(unsigned char* out) const;

  Dump_Header header_;
};

}  // namespace test
