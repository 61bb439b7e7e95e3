/*
 * Builds the per-chunk compressors behind Chunk_Codec, one for zstd and one for zlib. Each keeps
 * its library context across chunks and resets it on each call, so every chunk is a complete
 * stream of its own. make_chunk_codec checks the level against the codec's range, and make_codec
 * turns a setup failure into a why text. The remaining functions choose how many worker threads
 * and how large a chunk a writer uses, and map compression methods to image codec numbers.
 */
#include "platform/storage/chunk_codec.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "platform/runtime/compression_names.h"
#include "platform/storage/image_format.h"

namespace storage {

namespace {

// zstd's smallest job: a chunk is split into parts of this size, one per
// worker.
const uint32_t ZSTD_JOB_SIZE = 512u << 10;
// Caps the default worker count, however many cores the host has.
const int MAX_DEFAULT_WORKERS = 4;
// Caps how many 512 KiB parts a zstd chunk is sized for.
const int MAX_CHUNK_WORKERS = 8;

class Zstd_Codec : public Chunk_Codec {
 public:
  Zstd_Codec() : cctx_(ZSTD_createCCtx()), dctx_(ZSTD_createDCtx()) {}
  ~Zstd_Codec() override {
    ZSTD_freeCCtx(cctx_);
    ZSTD_freeDCtx(dctx_);
  }
  Zstd_Codec(const Zstd_Codec&) = delete;
  Zstd_Codec& operator=(const Zstd_Codec&) = delete;

  // The level is set once on the context and used by every later ZSTD_compress2. The job size is
  // set only when the worker count was accepted, because it matters only with workers.
  bool init(int level, int workers) {
    if (!cctx_ || !dctx_ || ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level)))
      return false;
    // Refused by a zstd built without threads: one thread then.
    if (workers > 0 && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, workers)))
      ZSTD_CCtx_setParameter(cctx_, ZSTD_c_jobSize, static_cast<int>(ZSTD_JOB_SIZE));
    return true;
  }

  size_t compress(const void* in, size_t length, void* out, size_t capacity) override {
    // A zstd error (including too little room in `out`) returns 0, the value that makes callers
    // store the chunk as it is.
    const size_t n = ZSTD_compress2(cctx_, out, capacity, in, length);
    return ZSTD_isError(n) ? 0 : n;
  }

  bool decompress(const void* in, size_t length, void* out, size_t raw_length) override {
    // An error code and a frame of any other size both differ from raw_length and fail.
    return ZSTD_decompressDCtx(dctx_, out, raw_length, in, length) == raw_length;
  }

 private:
  ZSTD_CCtx* cctx_;
  ZSTD_DCtx* dctx_;
};

class Zlib_Codec : public Chunk_Codec {
 public:
  Zlib_Codec() : deflate_(), inflate_() {}
  ~Zlib_Codec() override {
    if (deflate_ok_) deflateEnd(&deflate_);
    if (inflate_ok_) inflateEnd(&inflate_);
  }
  Zlib_Codec(const Zlib_Codec&) = delete;
  Zlib_Codec& operator=(const Zlib_Codec&) = delete;

  // The worker count is ignored. Each stream's ok flag is kept, so the destructor ends only the
  // streams that were set up.
  bool init(int level, int) {
    deflate_ok_ = deflateInit(&deflate_, level) == Z_OK;
    inflate_ok_ = inflateInit(&inflate_) == Z_OK;
    return deflate_ok_ && inflate_ok_;
  }

  size_t compress(const void* in, size_t length, void* out, size_t capacity) override {
    // z_stream holds its counts in uInt, so larger lengths are refused. The reset keeps the
    // stream's allocations for reuse.
    if (length > UINT_MAX || capacity > UINT_MAX || deflateReset(&deflate_) != Z_OK) return 0;
    deflate_.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    deflate_.avail_in = static_cast<uInt>(length);
    deflate_.next_out = static_cast<Bytef*>(out);
    deflate_.avail_out = static_cast<uInt>(capacity);
    // One Z_FINISH call must finish the stream. Any other result, such as output that ran out of
    // room, gives 0.
    return deflate(&deflate_, Z_FINISH) == Z_STREAM_END ? capacity - deflate_.avail_out : 0;
  }

  bool decompress(const void* in, size_t length, void* out, size_t raw_length) override {
    if (length > UINT_MAX || raw_length > UINT_MAX || inflateReset(&inflate_) != Z_OK) return false;
    inflate_.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    inflate_.avail_in = static_cast<uInt>(length);
    inflate_.next_out = static_cast<Bytef*>(out);
    inflate_.avail_out = static_cast<uInt>(raw_length);
    // All input must be used and the output exactly filled, so trailing bytes or a short result
    // both fail.
    return inflate(&inflate_, Z_FINISH) == Z_STREAM_END && inflate_.avail_out == 0 && inflate_.avail_in == 0;
  }

 private:
  z_stream deflate_;
  z_stream inflate_;
  bool deflate_ok_ = false;
  bool inflate_ok_ = false;
};

template <typename Codec>
bool make_codec(const char* name, int level, int workers, bool level_ok, std::unique_ptr<Chunk_Codec>& out,
                std::string& why) {
  // For example, zstd at 99 gives "zstd has no compression level 99".
  const std::string at_level = " compression level " + std::to_string(level);
  if (!level_ok) {
    why = std::string(name) + " has no" + at_level;
    return false;
  }
  auto codec = std::make_unique<Codec>();
  if (!codec->init(level, workers)) {
    why = std::string("cannot set up ") + name + " at" + at_level;
    return false;
  }
  out = std::move(codec);
  return true;
}

}  // namespace

bool make_chunk_codec(uint32_t codec, int level, int workers, std::unique_ptr<Chunk_Codec>& out,
                      std::string& why) {
  // `out` is emptied first, so it is empty on failure and for CODEC_NONE.
  out.reset();
  switch (codec) {
    case CODEC_NONE:
      return true;
    case CODEC_ZLIB:
      // zlib's levels run from Z_DEFAULT_COMPRESSION (-1) to Z_BEST_COMPRESSION (9).
      return make_codec<Zlib_Codec>("zlib", level, workers,
                                    level >= Z_DEFAULT_COMPRESSION && level <= Z_BEST_COMPRESSION, out, why);
    case CODEC_ZSTD:
      // zstd's range comes from the linked library; its negative levels are the fast modes.
      return make_codec<Zstd_Codec>("zstd", level, workers, level >= ZSTD_minCLevel() && level <= ZSTD_maxCLevel(),
                                    out, why);
    default:
      why = "codec " + std::to_string(codec) + " is not known";
      return false;
  }
}

int default_compression_workers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // One core, or an unknown count reported as 0, gives 0 workers; 8 cores give 4.
  return std::min(cores > 1 ? cores : 0, MAX_DEFAULT_WORKERS);
}

uint32_t chunk_size_for(uint32_t codec, int workers) {
  // Only zstd with 2 or more workers gets a larger chunk.
  if (codec != CODEC_ZSTD || workers < 2) return DEFAULT_CHUNK_SIZE;
  const uint32_t parts = static_cast<uint32_t>(std::min(workers, MAX_CHUNK_WORKERS));
  // With 3 workers the chunk is 3 × 512 KiB = 1.5 MiB, unless DEFAULT_CHUNK_SIZE is larger. 12
  // workers count as 8, which gives 4 MiB.
  return std::max(DEFAULT_CHUNK_SIZE, ZSTD_JOB_SIZE * parts);
}

bool image_codec_of_method(int method, uint32_t& codec, std::string& why) {
  switch (method) {
    case COMPR_NONE:
      codec = CODEC_NONE;
      return true;
    case COMPR_AUTO:
      codec = CODEC_ZLIB;
      return true;
    case COMPR_ZSTD:
      codec = CODEC_ZSTD;
      return true;
    default:
      break;
  }
  // The message names the method when compression_value_to_name knows it, and gives its number
  // otherwise.
  const char* name = compression_value_to_name(method);
  why = std::string("compression method ") + (name ? name : std::to_string(method).c_str()) +
        " is not available in this store";
  return false;
}

}  // namespace storage
