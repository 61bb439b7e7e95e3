/*
 * Encodes and checks the fixed-size image header, chunk headers and trailer of a stored image,
 * each word little-endian and each part guarded by a CRC-32C. A writer emits the header, then each
 * chunk header with chunk_crc, then the trailer. A reader decodes in the same order and compares
 * the checksums it recomputes.
 */
#include "platform/storage/image_format.h"

#include <cstring>

#include "platform/storage/crc32c.h"

namespace storage {

namespace {
const unsigned char IMAGE_MAGIC[8] = {'S', 'T', 'O', 'R', 'I', 'M', 'G', '1'};
}

void encode_image_header(const Image_Header& header, unsigned char* out) {
  std::memcpy(out, IMAGE_MAGIC, 8);
  store_le32(out + 8, IMAGE_FORMAT_VERSION);
  store_le32(out + 12, header.codec);
  store_le32(out + 16, static_cast<uint32_t>(header.level));
  store_le32(out + 20, header.chunk_size);
  store_le32(out + 24, 0);
  // The checksum covers bytes 0 to 27, the reserved zero word included, so a change to any of them
  // fails decoding.
  store_le32(out + 28, crc32c(0, out, 28));
}

bool decode_image_header(const unsigned char* in, Image_Header& header, std::string& why) {
  if (std::memcmp(in, IMAGE_MAGIC, 8) != 0) {
    why = "not a stored image";
  } else if (load_le32(in + 28) != crc32c(0, in, 28)) {
    why = "image header checksum mismatch";
  } else if (load_le32(in + 8) != IMAGE_FORMAT_VERSION) {
    why = "image format version " + std::to_string(load_le32(in + 8)) + " is not known";
  } else {
    const uint32_t codec = load_le32(in + 12);
    const uint32_t chunk_size = load_le32(in + 20);
    if (codec != CODEC_NONE && codec != CODEC_ZLIB && codec != CODEC_ZSTD) {
      why = "image codec " + std::to_string(codec) + " is not known";
    } else if (chunk_size == 0 || chunk_size > MAX_CHUNK_SIZE) {
      why = "image chunk size " + std::to_string(chunk_size) + " is out of range";
    } else {
      header.codec = codec;
      header.level = static_cast<int32_t>(load_le32(in + 16));
      header.chunk_size = chunk_size;
      return true;
    }
  }
  return false;
}

void encode_chunk_header(const Chunk_Header& header, unsigned char* out) {
  store_le32(out, header.tag);
  store_le32(out + 4, header.raw_length);
  store_le32(out + 8, header.stored_length);
  store_le32(out + 12, header.crc);
}

// Nothing is checked here; the caller must test the tag and lengths.
Chunk_Header decode_chunk_header(const unsigned char* in) {
  return Chunk_Header{load_le32(in), load_le32(in + 4), load_le32(in + 8), load_le32(in + 12)};
}

uint32_t chunk_crc(const void* raw, uint32_t raw_length, uint32_t stored_length, uint64_t number) {
  return chunk_crc_of(crc32c(0, raw, raw_length), raw_length, stored_length, number);
}

// The raw bytes' CRC is continued over a 16-byte tail of both lengths and the chunk number, so a
// sound chunk moved to another position fails its check.
uint32_t chunk_crc_of(uint32_t raw_crc, uint32_t raw_length, uint32_t stored_length, uint64_t number) {
  unsigned char tail[16];
  store_le32(tail, raw_length);
  store_le32(tail + 4, stored_length);
  store_le64(tail + 8, number);
  return crc32c(raw_crc, tail, sizeof tail);
}

void encode_trailer(const Image_Trailer& trailer, unsigned char* out) {
  store_le32(out, TRAILER_TAG);
  store_le32(out + 4, 0);
  store_le64(out + 8, trailer.raw_length);
  store_le64(out + 16, trailer.chunk_count);
  // The checksum word is zeroed first and filled last; it covers the raw length and chunk count
  // only, not the tag.
  store_le32(out + 4, crc32c(0, out + 8, 16));
}

bool decode_trailer(const unsigned char* in, Image_Trailer& trailer, std::string& why) {
  if (load_le32(in) != TRAILER_TAG) {
    why = "no trailer";
    return false;
  }
  if (load_le32(in + 4) != crc32c(0, in + 8, 16)) {
    why = "trailer checksum mismatch";
    return false;
  }
  trailer.raw_length = load_le64(in + 8);
  trailer.chunk_count = load_le64(in + 16);
  return true;
}

}  // namespace storage
