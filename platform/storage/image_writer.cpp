#include "platform/storage/image_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/storage/fd_io.h"

namespace storage {

Image_Writer::Image_Writer(int fd, const Image_Header& header, std::unique_ptr<Chunk_Codec> codec,
                           const Writer_Tuning& tuning)
    : fd_(fd),
      header_(header),
      codec_(std::move(codec)),
      raw_(CHUNK_HEADER_SIZE + header.chunk_size),
      write_back_(fd, tuning.write_back_window, tuning.range_sync) {
  if (codec_) packed_.resize(CHUNK_HEADER_SIZE + header.chunk_size);
}

bool Image_Writer::failed(const char* step, std::string& why) {
  why = std::string(step) + ": " + std::strerror(errno);
  failure_ = why;
  failed_ = true;
  return false;
}

bool Image_Writer::wrote(uint64_t length, std::string& why) {
  file_length_ += length;
  if (write_back_.written(file_length_, why)) return true;
  failure_ = why;
  failed_ = true;
  return false;
}

bool Image_Writer::refused(std::string& why) const {
  if (!failed_ && !finished_) return false;
  why = failed_ ? failure_ : "the image is finished";
  return true;
}

bool Image_Writer::start(std::string& why) {
  unsigned char head[IMAGE_HEADER_SIZE];
  encode_image_header(header_, head);
  if (!write_all(fd_, head, sizeof head)) return failed("cannot write the image header", why);
  return wrote(sizeof head, why);
}

bool Image_Writer::put_chunk(const unsigned char* raw, uint32_t length, bool in_buffer, std::string& why) {
  // A compressed chunk must be shorter than its raw bytes, which is how a
  // reader tells the two apart.
  size_t stored = codec_ ? codec_->compress(raw, length, packed_.data() + CHUNK_HEADER_SIZE, length - 1) : 0;
  const bool packed = stored != 0;
  if (!packed) stored = length;
  const Chunk_Header ch{CHUNK_TAG, length, static_cast<uint32_t>(stored),
                        chunk_crc(raw, length, static_cast<uint32_t>(stored), chunk_count_)};
  bool ok;
  if (packed || in_buffer) {
    unsigned char* const head = packed ? packed_.data() : raw_.data();
    encode_chunk_header(ch, head);
    ok = write_all(fd_, head, CHUNK_HEADER_SIZE + stored);
  } else {
    unsigned char head[CHUNK_HEADER_SIZE];
    encode_chunk_header(ch, head);
    struct iovec iov[2] = {{head, sizeof head}, {const_cast<unsigned char*>(raw), length}};
    ok = writev_all(fd_, iov, 2);
  }
  if (!ok) return failed("cannot write a chunk of the image", why);
  raw_length_ += length;
  ++chunk_count_;
  return wrote(CHUNK_HEADER_SIZE + stored, why);
}

bool Image_Writer::write(const void* data, size_t length, std::string& why) {
  if (refused(why)) return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const size_t chunk = header_.chunk_size;
  while (length > 0) {
    if (fill_ == 0 && length >= chunk) {
      if (!put_chunk(p, static_cast<uint32_t>(chunk), false, why)) return false;
      p += chunk;
      length -= chunk;
      continue;
    }
    const size_t n = std::min(length, chunk - fill_);
    std::memcpy(raw_.data() + CHUNK_HEADER_SIZE + fill_, p, n);
    fill_ += n;
    p += n;
    length -= n;
    if (fill_ == chunk) {
      fill_ = 0;
      if (!put_chunk(raw_.data() + CHUNK_HEADER_SIZE, static_cast<uint32_t>(chunk), true, why)) return false;
    }
  }
  return true;
}

bool Image_Writer::finish(std::string& why) {
  if (refused(why)) return false;
  if (fill_ > 0) {
    const uint32_t n = static_cast<uint32_t>(fill_);
    fill_ = 0;
    if (!put_chunk(raw_.data() + CHUNK_HEADER_SIZE, n, true, why)) return false;
  }
  unsigned char tail[TRAILER_SIZE];
  encode_trailer(Image_Trailer{raw_length_, chunk_count_}, tail);
  if (!write_all(fd_, tail, sizeof tail)) return failed("cannot write the image trailer", why);
  finished_ = true;
  return true;
}

}  // namespace storage
