/*
 * Writes the stream of an image to a file descriptor in the stored layout
 * (image_format.h). Without compression the bytes go straight to their
 * place in the file, each chunk's header into the room left for it once the
 * chunk is whole. With compression raw bytes are gathered into whole
 * chunks; a caller's buffer that holds a whole chunk is compressed from
 * where it lies. With
 * compression workers, chunks are compressed by them while the caller goes
 * on writing, and stored in their order as they come back. After any
 * failure every further call fails with the first cause: the image must
 * then be thrown away.
 */
#ifndef PLATFORM_STORAGE_IMAGE_WRITER_H
#define PLATFORM_STORAGE_IMAGE_WRITER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/chunk_codec.h"
#include "platform/storage/chunk_pipeline.h"
#include "platform/storage/image_format.h"
#include "platform/storage/write_back.h"

namespace storage {

// How a writer goes about its work; the stored bytes do not depend on it.
struct Writer_Tuning {
  int workers = 0;  // threads that compress chunks; 0: the caller's alone
  uint64_t write_back_window = WRITE_BACK_WINDOW;  // 0: the final sync does it all
  Range_Sync range_sync = nullptr;                 // null: the system's
};

class Image_Writer {
 public:
  // `codec` must suit `header.codec` (make_chunk_codec); `fd` stays the
  // caller's.
  Image_Writer(int fd, const Image_Header& header, std::unique_ptr<Chunk_Codec> codec,
               const Writer_Tuning& tuning = Writer_Tuning());
  Image_Writer(const Image_Writer&) = delete;
  Image_Writer& operator=(const Image_Writer&) = delete;

  // The image header.
  bool start(std::string& why);
  // All `length` bytes, or false.
  bool write(const void* data, size_t length, std::string& why);
  // The last chunk and the trailer.
  bool finish(std::string& why);

  uint64_t raw_length() const { return raw_length_; }

 private:
  // With a codec: `raw` is the caller's bytes, or with `in_buffer` raw_
  // (a chunk header's room, then the bytes).
  bool put_chunk(const unsigned char* raw, uint32_t length, bool in_buffer, std::string& why);
  // Without a codec: the bytes to their place, the header once whole.
  bool place(const unsigned char* p, size_t length, std::string& why);
  bool close_chunk(std::string& why);
  // Where the next chunk goes.
  off_t at() const { return static_cast<off_t>(file_length_); }
  // Through the workers: the bytes into the slot being filled.
  bool gather(const unsigned char*& p, size_t& length, std::string& why);
  // Hands the slot being filled to the workers.
  void submit_slot();
  // Writes the oldest slot, done, and frees it.
  bool store_slot(Chunk_Pipeline::Slot& slot, std::string& why);
  // Stores the chunks the workers have done, in order; `all` waits for
  // every one in flight.
  bool store_done(bool all, std::string& why);
  bool failed(const char* step, std::string& why);
  // Fails the image for `cause`, given back in `why`; false.
  bool failed_with(const std::string& cause, std::string& why);
  // Counts `length` bytes more in the file.
  bool wrote(uint64_t length, std::string& why);
  // False, saying why, once failed or finished.
  bool refused(std::string& why) const;

  int fd_;
  Image_Header header_;
  std::unique_ptr<Chunk_Codec> codec_;
  // A chunk header's room, then the raw bytes gathered so far.
  std::vector<unsigned char> raw_;
  size_t fill_ = 0;
  uint32_t fill_crc_ = 0;  // of the raw bytes of the chunk being placed
  // A chunk header's room, then the compressed bytes (with a codec only).
  std::vector<unsigned char> packed_;
  std::unique_ptr<Chunk_Pipeline> pipeline_;
  Chunk_Pipeline::Slot* slot_ = nullptr;  // being filled
  uint64_t raw_length_ = 0;
  uint64_t chunk_count_ = 0;
  uint64_t file_length_ = 0;
  Write_Back write_back_;
  bool failed_ = false;
  bool finished_ = false;
  std::string failure_;  // the first failure's cause
};

}  // namespace storage

#endif
