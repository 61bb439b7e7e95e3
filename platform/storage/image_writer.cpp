/*
 * Writes an image in the stored layout with positional writes at file_length_, which grows only
 * once a whole chunk is on disk. write sends the bytes one of three ways. With no codec, place
 * writes them at their final offset and close_chunk fills the header room. With a codec alone,
 * put_chunk compresses whole chunks from the caller's buffer or from raw_. With workers, gather
 * fills pipeline slots that submit_slot numbers and store_slot writes back in order. Each chunk
 * ends through wrote, which also reports the file length to write_back_. start must come first and
 * finish last.
 */
#include "platform/storage/image_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/storage/crc32c.h"
#include "platform/storage/fd_io.h"

namespace storage {

namespace {

// Compresses the raw bytes after a chunk header's room in `raw` into the
// room after one in `packed`, and puts the chunk's header before the bytes
// to store; true when those are the compressed ones. A compressed chunk
// must be shorter than its raw bytes, which is how a reader tells the two
// apart.
bool pack_chunk(Chunk_Codec* codec, unsigned char* raw, uint32_t length, unsigned char* packed, uint64_t number,
                Chunk_Header& ch) {
  // Capacity length - 1 lets compression count only when strictly shorter; a zero result, or no
  // codec, stores the chunk raw: for a 1 MiB chunk, 1 MiB - 1 compressed bytes or fewer are kept.
  size_t stored =
      codec ? codec->compress(raw + CHUNK_HEADER_SIZE, length, packed + CHUNK_HEADER_SIZE, length - 1) : 0;
  const bool is_packed = stored != 0;
  if (!is_packed) stored = length;
  ch = Chunk_Header{CHUNK_TAG, length, static_cast<uint32_t>(stored),
                    chunk_crc(raw + CHUNK_HEADER_SIZE, length, static_cast<uint32_t>(stored), number)};
  // The header goes into the room before whichever bytes are stored, so the chunk is written in
  // one piece.
  encode_chunk_header(ch, is_packed ? packed : raw);
  return is_packed;
}

}  // namespace

Image_Writer::Image_Writer(int fd, const Image_Header& header, std::unique_ptr<Chunk_Codec> codec,
                           const Writer_Tuning& tuning)
    : fd_(fd),
      header_(header),
      codec_(std::move(codec)),
      raw_(codec_ ? CHUNK_HEADER_SIZE + header.chunk_size : 0),
      write_back_(fd, tuning.write_back_window, tuning.range_sync) {
  std::vector<std::unique_ptr<Chunk_Codec>> codecs;
  std::string why;
  // Without codecs for the workers the caller's own thread compresses.
  if (codec_ && tuning.workers > 0 && make_worker_codecs(header.codec, header.level, tuning.workers, codecs, why) &&
      !codecs.empty()) {
    pipeline_ = std::make_unique<Chunk_Pipeline>(std::move(codecs), 2 * static_cast<size_t>(tuning.workers),
                                                 [](Chunk_Codec& codec, Chunk_Pipeline::Slot& slot) {
                                                   slot.result = pack_chunk(&codec, slot.in.data(),
                                                                            slot.header.raw_length, slot.out.data(),
                                                                            slot.number, slot.header);
                                                 });
    // A pipeline without threads is dropped; with threads raw_ is freed, since the slots hold the
    // bytes.
    if (pipeline_->workers() == 0) pipeline_.reset();
    else std::vector<unsigned char>().swap(raw_);
  }
  if (codec_ && !pipeline_) packed_.resize(CHUNK_HEADER_SIZE + header.chunk_size);
}

bool Image_Writer::failed(const char* step, std::string& why) {
  // errno is read here, so failed must be called right after the failing call.
  return failed_with(std::string(step) + ": " + std::strerror(errno), why);
}

bool Image_Writer::failed_with(const std::string& cause, std::string& why) {
  why = cause;
  failure_ = why;
  failed_ = true;
  return false;
}

bool Image_Writer::wrote(uint64_t length, std::string& why) {
  file_length_ += length;
  std::string cause;
  return write_back_.written(file_length_, cause) || failed_with(cause, why);
}

bool Image_Writer::refused(std::string& why) const {
  if (!failed_ && !finished_) return false;
  why = failed_ ? failure_ : "the image is finished";
  return true;
}

bool Image_Writer::start(std::string& why) {
  unsigned char head[IMAGE_HEADER_SIZE];
  encode_image_header(header_, head);
  if (!pwrite_all(fd_, head, sizeof head, 0)) return failed("cannot write the image header", why);
  return wrote(sizeof head, why);
}

bool Image_Writer::put_chunk(const unsigned char* raw, uint32_t length, bool in_buffer, std::string& why) {
  Chunk_Header ch;
  bool ok;
  if (in_buffer) {
    const bool packed = pack_chunk(codec_.get(), raw_.data(), length, packed_.data(), chunk_count_, ch);
    ok = pwrite_all(fd_, packed ? packed_.data() : raw_.data(), CHUNK_HEADER_SIZE + ch.stored_length, at());
  } else {
    // Compressed from where it lies; stored from there too when it does
    // not compress.
    size_t stored = codec_->compress(raw, length, packed_.data() + CHUNK_HEADER_SIZE, length - 1);
    const bool packed = stored != 0;
    if (!packed) stored = length;
    ch = Chunk_Header{CHUNK_TAG, length, static_cast<uint32_t>(stored),
                      chunk_crc(raw, length, static_cast<uint32_t>(stored), chunk_count_)};
    unsigned char head[CHUNK_HEADER_SIZE];
    encode_chunk_header(ch, head);
    struct iovec iov[2] = {{head, sizeof head},
                           {packed ? packed_.data() + CHUNK_HEADER_SIZE : const_cast<unsigned char*>(raw), stored}};
    ok = pwritev_all(fd_, iov, 2, at());
  }
  if (!ok) return failed("cannot write a chunk of the image", why);
  raw_length_ += length;
  ++chunk_count_;
  return wrote(CHUNK_HEADER_SIZE + ch.stored_length, why);
}

bool Image_Writer::place(const unsigned char* p, size_t length, std::string& why) {
  const size_t chunk = header_.chunk_size;
  while (length > 0) {
    // Bytes land at their final place after the header room, as at() stays at the chunk's start
    // until close_chunk: with 1 MiB chunks and fill_ 0, writing 1.5 MiB closes one chunk and
    // leaves fill_ at 0.5 MiB in the next.
    const size_t n = std::min(length, chunk - fill_);
    if (!pwrite_all(fd_, p, n, at() + CHUNK_HEADER_SIZE + fill_))
      return failed("cannot write a chunk of the image", why);
    // The CRC runs along, so nothing is read back when the chunk closes.
    fill_crc_ = crc32c(fill_crc_, p, n);
    fill_ += n;
    p += n;
    length -= n;
    if (fill_ == chunk && !close_chunk(why)) return false;
  }
  return true;
}

bool Image_Writer::close_chunk(std::string& why) {
  const uint32_t n = static_cast<uint32_t>(fill_);
  // Equal lengths mark the chunk uncompressed for the reader; chunk_crc_of finishes the checksum
  // from the running CRC.
  const Chunk_Header ch{CHUNK_TAG, n, n, chunk_crc_of(fill_crc_, n, n, chunk_count_)};
  unsigned char head[CHUNK_HEADER_SIZE];
  encode_chunk_header(ch, head);
  if (!pwrite_all(fd_, head, sizeof head, at())) return failed("cannot write a chunk of the image", why);
  fill_ = 0;
  fill_crc_ = 0;
  raw_length_ += n;
  ++chunk_count_;
  return wrote(CHUNK_HEADER_SIZE + n, why);
}

bool Image_Writer::gather(const unsigned char*& p, size_t& length, std::string& why) {
  const size_t chunk = header_.chunk_size;
  while (length > 0) {
    if (!slot_) {
      // Every slot in flight: the oldest is stored to free one.
      if (!pipeline_->free_slot() && !store_slot(*pipeline_->oldest(true), why)) return false;
      slot_ = pipeline_->free_slot();
      slot_->in.resize(CHUNK_HEADER_SIZE + chunk);
      slot_->out.resize(CHUNK_HEADER_SIZE + chunk);
      fill_ = 0;
    }
    const size_t n = std::min(length, chunk - fill_);
    std::memcpy(slot_->in.data() + CHUNK_HEADER_SIZE + fill_, p, n);
    fill_ += n;
    p += n;
    length -= n;
    if (fill_ == chunk) submit_slot();
  }
  return store_done(false, why);
}

void Image_Writer::submit_slot() {
  slot_->header.raw_length = static_cast<uint32_t>(fill_);
  // Chunks are stored strictly in order, so this one's number is those stored plus those in flight
  // ahead of it: with 3 stored and 2 in flight it is chunk 5.
  slot_->number = chunk_count_ + pipeline_->in_flight();
  pipeline_->submit();
  slot_ = nullptr;
  fill_ = 0;
}

bool Image_Writer::store_slot(Chunk_Pipeline::Slot& slot, std::string& why) {
  if (slot.failure[0] != '\0') {
    const std::string cause = std::string("cannot compress a chunk of the image: ") + slot.failure;
    pipeline_->release_oldest();
    return failed_with(cause, why);
  }
  // pack_chunk left the header before the stored bytes in out when compressed and in in otherwise,
  // so one write stores the whole chunk.
  const unsigned char* const from = slot.result ? slot.out.data() : slot.in.data();
  const uint32_t stored = slot.header.stored_length;
  if (!pwrite_all(fd_, from, CHUNK_HEADER_SIZE + stored, at())) return failed("cannot write a chunk of the image", why);
  raw_length_ += slot.header.raw_length;
  ++chunk_count_;
  pipeline_->release_oldest();
  return wrote(CHUNK_HEADER_SIZE + stored, why);
}

bool Image_Writer::store_done(bool all, std::string& why) {
  while (Chunk_Pipeline::Slot* slot = pipeline_->oldest(all))
    if (!store_slot(*slot, why)) return false;
  return true;
}

bool Image_Writer::write(const void* data, size_t length, std::string& why) {
  if (refused(why)) return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (pipeline_) return gather(p, length, why);
  if (!codec_) return place(p, length, why);
  const size_t chunk = header_.chunk_size;
  while (length > 0) {
    // A whole chunk at a chunk boundary is compressed from the caller's bytes without copying:
    // with 1 MiB chunks, 2.5 MiB from fill_ 0 makes two such chunks and copies the last 0.5 MiB
    // into raw_.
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
      // Cleared first; put_chunk is told the length and reads the bytes from raw_.
      fill_ = 0;
      if (!put_chunk(raw_.data(), static_cast<uint32_t>(chunk), true, why)) return false;
    }
  }
  return true;
}

bool Image_Writer::finish(std::string& why) {
  if (refused(why)) return false;
  if (pipeline_) {
    // A partly filled chunk becomes the last, short one, the only one the reader lets fall below
    // chunk_size.
    if (slot_ && fill_ > 0) submit_slot();
    if (!store_done(true, why)) return false;
  } else if (!codec_) {
    if (fill_ > 0 && !close_chunk(why)) return false;
  } else if (fill_ > 0) {
    const uint32_t n = static_cast<uint32_t>(fill_);
    fill_ = 0;
    if (!put_chunk(raw_.data(), n, true, why)) return false;
  }
  unsigned char tail[TRAILER_SIZE];
  // These totals are what the reader compares with the chunks it counted.
  encode_trailer(Image_Trailer{raw_length_, chunk_count_}, tail);
  if (!pwrite_all(fd_, tail, sizeof tail, at())) return failed("cannot write the image trailer", why);
  file_length_ += sizeof tail;
  finished_ = true;
  return true;
}

}  // namespace storage
