/*
 * Reads the stream of an image back from a file descriptor, checking every
 * chunk before any of its bytes is handed out, and the trailer and the end
 * of the file before reporting the end of the image. A chunk that fits in
 * the caller's buffer is read (or decompressed) straight into it. The disk
 * is asked for the next tens of MiB ahead of the reading. With
 * workers, the chunks of a compressed image are read ahead and decompressed
 * and checked by them while the caller takes the ones before.
 */
#ifndef PLATFORM_STORAGE_IMAGE_READER_H
#define PLATFORM_STORAGE_IMAGE_READER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/chunk_codec.h"
#include "platform/storage/chunk_pipeline.h"
#include "platform/storage/image_format.h"

namespace storage {

class Image_Reader {
 public:
  // `fd` stays the caller's and must be at the start of the image;
  // `workers` threads decompress (0: the caller's alone).
  explicit Image_Reader(int fd, int workers = 0);
  Image_Reader(const Image_Reader&) = delete;
  Image_Reader& operator=(const Image_Reader&) = delete;

  // The image header; false, saying why, for a file that is no image.
  bool start(std::string& why);
  // `length` bytes, fewer only where the image ends (0 once everything was
  // read), and only after the trailer and the end of the file were checked,
  // or where a fault follows the sound bytes read so far, so that a caller
  // asking for much gets what came before the fault. -1, saying why, for a
  // damaged or cut image, and for every call after.
  ssize_t read(void* buffer, size_t length, std::string& why);

  const Image_Header& header() const { return header_; }

 private:
  // Into `out`, or into `raw_` when null.
  bool load_chunk(unsigned char* out, std::string& why);
  // The header in next_, checked against the image, as `ch`.
  bool check_chunk(Chunk_Header& ch, std::string& why);
  // The stored bytes of the chunk `ch` into `into`, with the header after
  // them into next_; counts the chunk as read.
  bool read_chunk(const Chunk_Header& ch, unsigned char* into, std::string& why);
  // Through the workers: the next chunk done into view, reading ahead.
  bool next_from_pipeline(std::string& why);
  // Reads chunks into free slots for the workers, up to the trailer or the
  // first fault.
  void read_ahead();
  bool load_trailer(std::string& why);
  std::string at_offset(const char* what) const;
  // Asks the disk for the bytes ahead of next_offset_.
  void read_ahead_of_disk();

  int fd_;
  Image_Header header_{};
  std::unique_ptr<Chunk_Codec> codec_;
  std::vector<unsigned char> raw_;
  std::vector<unsigned char> packed_;
  const unsigned char* view_ = nullptr;  // the raw bytes pos_ and end_ count in
  size_t pos_ = 0;
  size_t end_ = 0;
  // The header that follows the chunk read last, and where it lies.
  unsigned char next_[CHUNK_HEADER_SIZE];
  uint64_t next_offset_ = 0;
  uint64_t file_size_ = 0;
  uint64_t advised_ = 0;  // the file is asked for up to here
  uint64_t raw_length_ = 0;
  uint64_t chunk_count_ = 0;
  bool short_chunk_seen_ = false;
  int workers_;
  std::unique_ptr<Chunk_Pipeline> pipeline_;
  bool holding_ = false;     // the oldest slot is in view
  bool ahead_done_ = false;  // reading ahead met the trailer or a fault
  std::string ahead_failure_;  // the fault, reported once the chunks before it are taken
  bool at_end_ = false;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace storage

#endif
