/*
 * Reads an image back in order: start takes the image header together with the first chunk header,
 * and every later read of a chunk's stored bytes also pulls the following header into next_, so
 * the kind of the next record is known before it is read. read hands out bytes from a view of the
 * last checked chunk. It loads that chunk on the caller's thread, or takes it from a
 * Chunk_Pipeline whose workers unpack and check chunks that read_ahead has already read. A fault
 * is kept in failure_ and returned by every later call. The end is reported only after the trailer
 * matches the counted bytes and chunks.
 */
#include "platform/storage/image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/storage/fd_io.h"

namespace storage {

namespace {

enum Chunk_Verdict { CHUNK_SOUND, CHUNK_NOT_DECOMPRESSING, CHUNK_CHECKSUM_MISMATCH };
const char* const VERDICT_TEXTS[] = {"", "the chunk does not decompress", "checksum mismatch in the chunk", nullptr};

// The raw bytes of chunk `number` from its stored bytes, into `out` (which
// they already are when not compressed), checked.
Chunk_Verdict unpack_chunk(Chunk_Codec* codec, const Chunk_Header& ch, uint64_t number, const unsigned char* stored,
                           unsigned char* out) {
  // A chunk is compressed exactly when its stored length is below its raw one; otherwise its
  // stored bytes must already be in `out`, and callers arrange this by reading them there.
  if (ch.stored_length < ch.raw_length && !codec->decompress(stored, ch.stored_length, out, ch.raw_length))
    return CHUNK_NOT_DECOMPRESSING;
  // The checksum is taken over the raw bytes after decompression, and chunk_crc is also given the
  // stored length and the chunk's number, so the check depends on those too.
  if (chunk_crc(out, ch.raw_length, ch.stored_length, number) != ch.crc) return CHUNK_CHECKSUM_MISMATCH;
  return CHUNK_SOUND;
}

// Bytes the disk is asked for at a time, the next ones once the reading is
// within this much of their start: the stream never waits for the disk.
const uint64_t DISK_READ_AHEAD = 32u << 20;

std::string at(const char* what, uint64_t offset) { return std::string(what) + " at offset " + std::to_string(offset); }

}  // namespace

Image_Reader::Image_Reader(int fd, int workers) : fd_(fd), workers_(workers) {}

std::string Image_Reader::at_offset(const char* what) const { return at(what, next_offset_); }

bool Image_Reader::start(std::string& why) {
  unsigned char head[IMAGE_HEADER_SIZE];
  // One read takes the image header and the first bytes of the next record, a chunk or the
  // trailer, into next_; an image without chunks needs them too, since its trailer starts there.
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
  std::vector<std::unique_ptr<Chunk_Codec>> codecs;
  // Workers are used only for a compressed image; if their codecs cannot be made, start still
  // succeeds and the caller's thread decompresses.
  if (codec_ && workers_ > 0 && make_worker_codecs(header_.codec, 1, workers_, codecs, why) && !codecs.empty()) {
    pipeline_ = std::make_unique<Chunk_Pipeline>(
        std::move(codecs), 2 * static_cast<size_t>(workers_), [](Chunk_Codec& codec, Chunk_Pipeline::Slot& slot) {
          const bool packed = slot.header.stored_length < slot.header.raw_length;
          slot.result = unpack_chunk(&codec, slot.header, slot.number, slot.in.data(),
                                     packed ? slot.out.data() : slot.in.data());
        });
    if (pipeline_->workers() == 0) pipeline_.reset();
  }
  next_offset_ = IMAGE_HEADER_SIZE;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    why = std::string("cannot stat the image: ") + std::strerror(errno);
    return false;
  }
  file_size_ = static_cast<uint64_t>(st.st_size);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  read_ahead_of_disk();
  return true;
}

ssize_t Image_Reader::read(void* buffer, size_t length, std::string& why) {
  if (failed_) {
    why = failure_;
    return -1;
  }
  // Clamped so that the count returned always fits in ssize_t.
  length = std::min<size_t>(length, SSIZE_MAX);
  unsigned char* const out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    if (pos_ < end_) {
      const size_t n = std::min(length - done, end_ - pos_);
      std::memcpy(out + done, view_ + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    if (at_end_) break;
    bool ok;
    if (pipeline_) {
      ok = next_from_pipeline(failure_);
    } else if (load_le32(next_) == TRAILER_TAG) {
      ok = load_trailer(failure_);
    } else {
      const uint32_t raw_length = load_le32(next_ + 4);
      // A chunk whose raw bytes fit in what is left of the caller's buffer is loaded straight into
      // it: asking for 1 MiB with 256 KiB chunks fills the buffer from four chunks without
      // touching raw_, while asking for 100 bytes loads the chunk into raw_ and leaves the rest
      // for later calls.
      const bool direct = raw_length <= length - done;
      ok = load_chunk(direct ? out + done : nullptr, failure_);
      // done grows only for a sound chunk, so bytes of a failed one already in the buffer are
      // never reported.
      if (ok && direct) done += raw_length;
      if (ok && !direct) {
        view_ = raw_.data();
        pos_ = 0;
        end_ = raw_length;
      }
    }
    if (!ok) {
      failed_ = true;
      if (done > 0) break;
      why = failure_;
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

void Image_Reader::read_ahead_of_disk() {
  // Keeps the advised range one to two DISK_READ_AHEAD steps past next_offset_: after start it
  // advises 0 to 32 MiB and 32 to 64 MiB, and the next step is asked for only once next_offset_
  // passes 32 MiB.
  while (advised_ < file_size_ && advised_ < next_offset_ + DISK_READ_AHEAD) {
    // Only a hint: the reads themselves report any failure.
    posix_fadvise(fd_, static_cast<off_t>(advised_), static_cast<off_t>(DISK_READ_AHEAD), POSIX_FADV_WILLNEED);
    advised_ += DISK_READ_AHEAD;
  }
}

bool Image_Reader::check_chunk(Chunk_Header& ch, std::string& why) {
  ch = decode_chunk_header(next_);
  if (ch.tag != CHUNK_TAG) {
    why = at_offset("no chunk");
    return false;
  }
  // Only the last chunk may be shorter than chunk_size, so any chunk after a short one is refused.
  if (short_chunk_seen_) {
    why = at_offset("a chunk follows a short one");
    return false;
  }
  if (ch.raw_length == 0 || ch.raw_length > header_.chunk_size || ch.stored_length == 0 ||
      ch.stored_length > ch.raw_length) {
    why = at_offset("chunk lengths out of range");
    return false;
  }
  if (ch.stored_length < ch.raw_length && !codec_) {
    why = at_offset("a compressed chunk in an image without compression");
    return false;
  }
  // Checked before anything is allocated for it; even the last chunk is
  // followed by the trailer.
  if (next_offset_ > file_size_ ||
      file_size_ - next_offset_ < CHUNK_HEADER_SIZE + uint64_t{ch.stored_length} + sizeof next_) {
    // The first test keeps the subtraction above from wrapping.
    why = at_offset("the image is cut short in the chunk");
    return false;
  }
  return true;
}

bool Image_Reader::read_chunk(const Chunk_Header& ch, unsigned char* into, std::string& why) {
  struct iovec iov[2] = {{into, ch.stored_length}, {next_, sizeof next_}};
  const ssize_t n = readv_full(fd_, iov, 2);
  if (n < 0) {
    why = at_offset("cannot read the chunk") + ": " + std::strerror(errno);
    return false;
  }
  if (static_cast<size_t>(n) < ch.stored_length + sizeof next_) {
    why = at_offset("the image is cut short in the chunk");
    return false;
  }
  next_offset_ += CHUNK_HEADER_SIZE + ch.stored_length;
  read_ahead_of_disk();
  // Counted before its bytes are checked; a failed check fails the reader for good, so the counts
  // are never compared after it.
  raw_length_ += ch.raw_length;
  ++chunk_count_;
  short_chunk_seen_ = ch.raw_length < header_.chunk_size;
  return true;
}

bool Image_Reader::load_chunk(unsigned char* out, std::string& why) {
  Chunk_Header ch;
  if (!check_chunk(ch, why)) return false;
  if (!out) {
    if (raw_.size() < ch.raw_length) raw_.resize(ch.raw_length);
    out = raw_.data();
  }
  const bool packed = ch.stored_length < ch.raw_length;
  if (packed && packed_.size() < ch.stored_length) packed_.resize(ch.stored_length);
  unsigned char* const stored = packed ? packed_.data() : out;
  // Taken before read_chunk moves next_offset_ and counts the chunk, so messages and the checksum
  // use this chunk's own offset and number.
  const uint64_t offset = next_offset_;
  const uint64_t number = chunk_count_;
  if (!read_chunk(ch, stored, why)) return false;
  const Chunk_Verdict verdict = unpack_chunk(codec_.get(), ch, number, stored, out);
  if (verdict == CHUNK_SOUND) return true;
  why = at(VERDICT_TEXTS[verdict], offset);
  return false;
}

void Image_Reader::read_ahead() {
  while (!ahead_done_) {
    if (load_le32(next_) == TRAILER_TAG) {
      ahead_done_ = true;
      return;
    }
    Chunk_Pipeline::Slot* const slot = pipeline_->free_slot();
    if (!slot) return;
    Chunk_Header ch;
    // A fault ends reading ahead for good and waits in ahead_failure_ until every chunk before it
    // has been handed out.
    if (!check_chunk(ch, ahead_failure_)) {
      ahead_done_ = true;
      return;
    }
    // in must hold the raw length, since a chunk stored uncompressed is checked in place there;
    // out is only needed when compressed.
    if (slot->in.size() < ch.raw_length) slot->in.resize(ch.raw_length);
    if (ch.stored_length < ch.raw_length && slot->out.size() < ch.raw_length) slot->out.resize(ch.raw_length);
    slot->header = ch;
    slot->offset = next_offset_;
    slot->number = chunk_count_;
    if (!read_chunk(ch, slot->in.data(), ahead_failure_)) {
      ahead_done_ = true;
      return;
    }
    pipeline_->submit();
  }
}

bool Image_Reader::next_from_pipeline(std::string& why) {
  // The previous chunk's slot is released only now, because view_ pointed into it until read had
  // used it up.
  if (holding_) {
    pipeline_->release_oldest();
    holding_ = false;
  }
  read_ahead();
  Chunk_Pipeline::Slot* const slot = pipeline_->oldest(true);
  if (!slot) {
    // Every chunk before the fault or the trailer was taken.
    if (!ahead_failure_.empty()) {
      why = ahead_failure_;
      return false;
    }
    return load_trailer(why);
  }
  holding_ = true;
  if (slot->failure[0] != '\0') {
    // The slot's saved offset is named, not next_offset_, which read_ahead has already moved on.
    why = at((std::string("cannot decompress the chunk: ") + slot->failure).c_str(), slot->offset);
    return false;
  }
  if (slot->result != CHUNK_SOUND) {
    why = at(VERDICT_TEXTS[slot->result], slot->offset);
    return false;
  }
  const Chunk_Header& ch = slot->header;
  view_ = ch.stored_length < ch.raw_length ? slot->out.data() : slot->in.data();
  pos_ = 0;
  end_ = ch.raw_length;
  return true;
}

bool Image_Reader::load_trailer(std::string& why) {
  unsigned char tail[TRAILER_SIZE];
  unsigned char beyond;
  // next_ already holds the trailer's first bytes, read with the last chunk, so only the rest is
  // read, plus one byte more to tell whether the file goes on.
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
