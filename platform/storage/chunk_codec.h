/*
 * Compression of one chunk at a time, with the codec's state kept from
 * chunk to chunk so that nothing is allocated per chunk.
 */
#ifndef PLATFORM_STORAGE_CHUNK_CODEC_H
#define PLATFORM_STORAGE_CHUNK_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace storage {

class Chunk_Codec {
 public:
  virtual ~Chunk_Codec() = default;
  // The compressed length of `length` bytes written to `out`; 0 when they
  // do not fit in `capacity` (the chunk is then stored as it is).
  virtual size_t compress(const void* in, size_t length, void* out, size_t capacity) = 0;
  // True only when the `length` bytes at `in` give exactly `raw_length`
  // bytes.
  virtual bool decompress(const void* in, size_t length, void* out, size_t raw_length) = 0;
};

// The codec for an image codec number (Image_Codec) at `level`; for
// CODEC_NONE `out` stays empty. zstd compresses each chunk with `workers`
// threads besides the caller's (0: in the caller's alone; a zstd without
// threads ignores it). False, saying why, for an unknown codec or a level it
// does not have.
bool make_chunk_codec(uint32_t codec, int level, int workers, std::unique_ptr<Chunk_Codec>& out,
                      std::string& why);

// The compression threads a writer uses when its options leave it open
// (a negative count).
int default_compression_workers();

// The chunk size for images of `codec` written with `workers`: larger for
// zstd with workers, so that each worker's job is long against the cost of
// handing it over (and as images written before have it).
uint32_t chunk_size_for(uint32_t codec, int workers);

// The image codec that stores a compression method (Compression_Method);
// false, saying why, for a method this store does not have.
bool image_codec_of_method(int method, uint32_t& codec, std::string& why);

}  // namespace storage

#endif
