#include "platform/storage/image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/storage/fd_io.h"

namespace storage {

Image_Reader::Image_Reader(int fd) : fd_(fd) {}

std::string Image_Reader::at_offset(const char* what) const {
  return std::string(what) + " at offset " + std::to_string(next_offset_);
}

bool Image_Reader::start(std::string& why) {
  unsigned char head[IMAGE_HEADER_SIZE];
  struct iovec iov[2] = {{head, sizeof head}, {next_, sizeof next_}};
  const ssize_t n = readv_full(fd_, iov, 2);
  if (n < 0) {
    why = std::string("cannot read the image header: ") + std::strerror(errno);
    return false;
  }
  if (static_cast<size_t>(n) < sizeof head + sizeof next_) {
    why = n == 0 ? "the image file is empty" : "the image is cut short in its header";
    return false;
  }
  if (!decode_image_header(head, header_, why)) return false;
  // A codec at any level decodes; the level written is only a record.
  if (!make_chunk_codec(header_.codec, 1, 0, codec_, why)) return false;
  next_offset_ = IMAGE_HEADER_SIZE;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    why = std::string("cannot stat the image: ") + std::strerror(errno);
    return false;
  }
  file_size_ = static_cast<uint64_t>(st.st_size);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

ssize_t Image_Reader::read(void* buffer, size_t length, std::string& why) {
  if (failed_) {
    why = failure_;
    return -1;
  }
  length = std::min<size_t>(length, SSIZE_MAX);
  unsigned char* const out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    if (pos_ < end_) {
      const size_t n = std::min(length - done, end_ - pos_);
      std::memcpy(out + done, raw_.data() + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    if (at_end_) break;
    bool ok;
    if (load_le32(next_) == TRAILER_TAG) {
      ok = load_trailer(failure_);
    } else {
      const uint32_t raw_length = load_le32(next_ + 4);
      const bool direct = raw_length <= length - done;
      ok = load_chunk(direct ? out + done : nullptr, failure_);
      if (ok && direct) done += raw_length;
      if (ok && !direct) {
        pos_ = 0;
        end_ = raw_length;
      }
    }
    if (!ok) {
      failed_ = true;
      why = failure_;
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

bool Image_Reader::load_chunk(unsigned char* out, std::string& why) {
  const Chunk_Header ch = decode_chunk_header(next_);
  if (ch.tag != CHUNK_TAG) {
    why = at_offset("no chunk");
    return false;
  }
  if (short_chunk_seen_) {
    why = at_offset("a chunk follows a short one");
    return false;
  }
  if (ch.raw_length == 0 || ch.raw_length > header_.chunk_size || ch.stored_length == 0 ||
      ch.stored_length > ch.raw_length) {
    why = at_offset("chunk lengths out of range");
    return false;
  }
  const bool packed = ch.stored_length < ch.raw_length;
  if (packed && !codec_) {
    why = at_offset("a compressed chunk in an image without compression");
    return false;
  }
  // Checked before anything is allocated for it; even the last chunk is
  // followed by the trailer.
  const uint64_t chunk_offset = next_offset_;
  if (chunk_offset > file_size_ || file_size_ - chunk_offset < CHUNK_HEADER_SIZE + uint64_t{ch.stored_length} + sizeof next_) {
    why = at_offset("the image is cut short in the chunk");
    return false;
  }
  if (!out) {
    if (raw_.size() < ch.raw_length) raw_.resize(ch.raw_length);
    out = raw_.data();
  }
  if (packed && packed_.size() < ch.stored_length) packed_.resize(ch.stored_length);
  struct iovec iov[2] = {{packed ? packed_.data() : out, ch.stored_length}, {next_, sizeof next_}};
  const ssize_t n = readv_full(fd_, iov, 2);
  if (n < 0) {
    why = at_offset("cannot read the chunk") + ": " + std::strerror(errno);
    return false;
  }
  if (static_cast<size_t>(n) < ch.stored_length + sizeof next_) {
    why = at_offset("the image is cut short in the chunk");
    return false;
  }
  if (packed && !codec_->decompress(packed_.data(), ch.stored_length, out, ch.raw_length)) {
    why = at_offset("the chunk does not decompress");
    return false;
  }
  if (chunk_crc(out, ch.raw_length, ch.stored_length, chunk_count_) != ch.crc) {
    why = at_offset("checksum mismatch in the chunk");
    return false;
  }
  next_offset_ = chunk_offset + CHUNK_HEADER_SIZE + ch.stored_length;
  raw_length_ += ch.raw_length;
  ++chunk_count_;
  short_chunk_seen_ = ch.raw_length < header_.chunk_size;
  return true;
}

bool Image_Reader::load_trailer(std::string& why) {
  unsigned char tail[TRAILER_SIZE];
  unsigned char beyond;
  std::memcpy(tail, next_, sizeof next_);
  struct iovec iov[2] = {{tail + sizeof next_, TRAILER_SIZE - sizeof next_}, {&beyond, 1}};
  const ssize_t n = readv_full(fd_, iov, 2);
  Image_Trailer trailer;
  if (n < 0) {
    why = at_offset("cannot read the trailer") + ": " + std::strerror(errno);
  } else if (static_cast<size_t>(n) < TRAILER_SIZE - sizeof next_) {
    why = at_offset("the image is cut short in the trailer");
  } else if (static_cast<size_t>(n) > TRAILER_SIZE - sizeof next_) {
    why = at_offset("data follows the trailer");
  } else if (!decode_trailer(tail, trailer, why)) {
    why = at_offset(why.c_str());
  } else if (trailer.raw_length != raw_length_ || trailer.chunk_count != chunk_count_) {
    why = "the trailer records " + std::to_string(trailer.raw_length) + " bytes in " +
          std::to_string(trailer.chunk_count) + " chunks, the image holds " + std::to_string(raw_length_) +
          " bytes in " + std::to_string(chunk_count_);
  } else {
    at_end_ = true;
    return true;
  }
  return false;
}

}  // namespace storage
