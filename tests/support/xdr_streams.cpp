/*
 * Runs an XDR codec over a memory buffer or over one record of a record-marking stream, and
 * converts between hex text and bytes for golden values. The memory helpers hand the codec a
 * buffer directly. The record helpers route the stream's I/O through write_to_string and
 * read_from_string, which append to or read from a std::string in place of a file descriptor.
 * as_record builds by hand the framing that a single last fragment takes.
 */
#include "support/xdr_streams.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace test {

std::string unhex(const std::string& text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    // Digits map to 0..9 and letters count up from 'a'; anything else lands outside 0..15 and
    // throws, e.g. 'g' gives 16 and '-' gives a negative value.
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("bad hex digit");
    if (nibble < 0) {
      nibble = v;
    } else {
      // The first digit of a pair is the high nibble: "a5" gives the byte 0xa5.
      out.push_back(static_cast<char>(nibble << 4 | v));
      nibble = -1;
    }
  }
  // A trailing lone digit is refused rather than dropped.
  if (nibble >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// Two lowercase digits per byte with no separators, so hex(unhex("0A 0b")) is "0a0b".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> encode_mem(xdrproc_t proc, void* obj, size_t capacity) {
  // The buffer is fixed at `capacity`; a value needing more makes the codec fail, and the result
  // is nullopt.
  std::vector<char> buf(capacity);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  bool ok = (*proc)(&xdrs, obj, 0);
  // The stream starts at position 0, so its position after encoding is the number of bytes
  // written.
  size_t used = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) return std::nullopt;
  return std::string(buf.data(), used);
}

bool decode_mem(xdrproc_t proc, void* obj, const std::string& bytes, size_t* consumed) {
  std::string copy = bytes;  // the stream wants a mutable buffer
  XDR xdrs;
  xdrmem_create(&xdrs, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
  bool ok = (*proc)(&xdrs, obj, 0);
  // Set even when the codec fails, giving the position where decoding stopped; on success, a value
  // less than the input size means trailing bytes were left unread.
  if (consumed) *consumed = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return ok;
}

namespace {

// Read cursor for the record stream: `pos` counts the bytes already handed out of `bytes`.
struct Source {
  const std::string* bytes;
  size_t pos;
};

// Takes everything it is given and reports the full length, so the stream never sees a short
// write.
int write_to_string(void* handle, void* data, int len) {
  static_cast<std::string*>(handle)->append(static_cast<char*>(data), len);
  return len;
}

int read_from_string(void* handle, void* data, int len) {
  auto* src = static_cast<Source*>(handle);
  size_t n = std::min<size_t>(len, src->bytes->size() - src->pos);
  if (n == 0) return -1;  // end of input: the stream reports a failed read
  std::memcpy(data, src->bytes->data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

}  // namespace

std::string as_record(const std::string& body) {
  // The top bit marks the last fragment and the low bits carry the length: a 5-byte body gets the
  // mark 80 00 00 05.
  uint32_t mark = 0x80000000u | static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(mark >> 24), static_cast<char>(mark >> 16),
                     static_cast<char>(mark >> 8), static_cast<char>(mark)} +
         body;
}

std::optional<std::string> encode_record(xdrproc_t proc, void* obj) {
  std::string out;
  XDR xdrs;
  // The callbacks' handle is `out`, so flushed bytes append to it; the operation is set by hand
  // because xdrrec_create takes none.
  xdrrec_create(&xdrs, 0, 0, &out, read_from_string, write_to_string);
  xdrs.x_op = XDR_ENCODE;
  // The record's bytes stay buffered in the stream until xdrrec_endofrecord flushes them with the
  // last-fragment mark; a failed encode short-circuits and flushes nothing.
  bool ok = (*proc)(&xdrs, obj, 0) && xdrrec_endofrecord(&xdrs, TRUE);
  xdr_destroy(&xdrs);
  if (!ok) return std::nullopt;
  return out;
}

bool decode_record(xdrproc_t proc, void* obj, const std::string& record) {
  Source src{&record, 0};
  XDR xdrs;
  xdrrec_create(&xdrs, 0, 0, &src, read_from_string, write_to_string);
  xdrs.x_op = XDR_DECODE;
  // The stream is readied for a record before the codec reads, so its first read takes the record
  // mark; a codec that reads past the input fails once read_from_string returns -1.
  bool ok = xdrrec_skiprecord(&xdrs) && (*proc)(&xdrs, obj, 0);
  xdr_destroy(&xdrs);
  return ok;
}

}  // namespace test
