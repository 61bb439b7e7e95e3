/*
 * Layout of a stored image, all numbers little-endian:
 *   header   32 bytes: magic "STORIMG1", format version, codec, level,
 *            chunk size, a reserved word, CRC-32C of the 28 bytes before it;
 *   chunks   16-byte chunk header (tag "CHNK", raw length, stored length,
 *            CRC-32C of the raw bytes, the two lengths and the chunk's
 *            number, so that chunks out of place show too) and the
 *            stored bytes: compressed with the image's codec, or the raw
 *            bytes themselves when they are as long as the raw length;
 *   trailer  24 bytes: tag "TRLR", CRC-32C of the 16 bytes after it, raw
 *            length of the whole image, number of chunks.
 * A chunk holds 1 to `chunk size` raw bytes; only the last may be short.
 */
#ifndef PLATFORM_STORAGE_IMAGE_FORMAT_H
#define PLATFORM_STORAGE_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace storage {

enum Image_Codec : uint32_t { CODEC_NONE = 0, CODEC_ZLIB = 1, CODEC_ZSTD = 2 };

const uint32_t IMAGE_FORMAT_VERSION = 1;
const size_t IMAGE_HEADER_SIZE = 32;
const size_t CHUNK_HEADER_SIZE = 16;
const size_t TRAILER_SIZE = 24;
const uint32_t DEFAULT_CHUNK_SIZE = 1u << 20;
// What a reader accepts from a header before it allocates.
const uint32_t MAX_CHUNK_SIZE = 16u << 20;

const uint32_t CHUNK_TAG = 0x4B4E4843;    // "CHNK"
const uint32_t TRAILER_TAG = 0x524C5254;  // "TRLR"

inline void store_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void store_le64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct Image_Header {
  uint32_t codec;
  int32_t level;
  uint32_t chunk_size;
};

void encode_image_header(const Image_Header& header, unsigned char* out);
// False, saying why, for anything but a sound header of this format.
bool decode_image_header(const unsigned char* in, Image_Header& header, std::string& why);

struct Chunk_Header {
  uint32_t tag;
  uint32_t raw_length;
  uint32_t stored_length;
  uint32_t crc;
};

void encode_chunk_header(const Chunk_Header& header, unsigned char* out);
Chunk_Header decode_chunk_header(const unsigned char* in);

// The checksum that the header of chunk `number` (from 0) carries.
uint32_t chunk_crc(const void* raw, uint32_t raw_length, uint32_t stored_length, uint64_t number);
// The same from the CRC-32C of the raw bytes alone, taken as they came.
uint32_t chunk_crc_of(uint32_t raw_crc, uint32_t raw_length, uint32_t stored_length, uint64_t number);

struct Image_Trailer {
  uint64_t raw_length;
  uint64_t chunk_count;
};

void encode_trailer(const Image_Trailer& trailer, unsigned char* out);
bool decode_trailer(const unsigned char* in, Image_Trailer& trailer, std::string& why);

}  // namespace storage

#endif
