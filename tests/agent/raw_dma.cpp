/*
 * Builds NDMP request records by hand and reads replies over a raw socket. words and xdr_text lay
 * out XDR. request_record puts a six-word header and one last-fragment mark in front of the body.
 * read_record joins fragments back into one record. call pairs one send with the next record read,
 * and log_in builds on call.
 */
#include "raw_dma.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ndmp/agent/ndmos_linux.h"

namespace raw_dma {

namespace {

// Each poll waits the full timeout again, so the total wait can exceed timeout_ms; a timeout, EOF
// or read error returns false.
bool read_exactly(int fd, char* buf, size_t len, int timeout_ms) {
  for (size_t got = 0; got < len;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t n = read(fd, buf + got, len - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string words(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values)
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
  return out;
}

std::string xdr_text(const std::string& text) {
  // Pads to a whole word: a 5-byte text gets 3 zeros, a 4-byte text none.
  return words({static_cast<uint32_t>(text.size())}) + text + std::string((4 - text.size() % 4) % 4, '\0');
}

std::string request_record(uint32_t message, uint32_t sequence, const std::string& body) {
  std::string data = words({sequence, 0, 0 /* request */, message, 0, 0}) + body;
  return words({0x80000000u | static_cast<uint32_t>(data.size())}) + data;
}

uint32_t word_at(const std::string& data, size_t index) {
  // All ones when the word lies past the end, so a short reply fails comparisons with real values.
  if (data.size() < 4 * (index + 1)) return 0xffffffffu;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * index;
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool send_all(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string read_record(int fd, int timeout_ms) {
  std::string data;
  for (;;) {
    char mark[4];
    if (!read_exactly(fd, mark, 4, timeout_ms)) return "";
    uint32_t m = word_at(std::string(mark, 4), 0);
    // The low 31 bits give the fragment's length; any failure drops what was gathered.
    std::string part(m & 0x7fffffffu, '\0');
    if (!read_exactly(fd, &part[0], part.size(), timeout_ms)) return "";
    data += part;
    if (m & 0x80000000u) return data;
  }
}

std::string call(int fd, uint32_t message, uint32_t sequence, const std::string& body, int timeout_ms) {
  if (!send_all(fd, request_record(message, sequence, body))) return "";
  return read_record(fd, timeout_ms);
}

int log_in(int fd, uint32_t sequence, int timeout_ms) {
  const std::string body = words({1 /* text */}) + xdr_text(NDMOS_ACCOUNT_WORD) + xdr_text(NDMOS_ACCOUNT_WORD);
  std::string reply = call(fd, 0x901, sequence, body, timeout_ms);
  // 28 bytes is the 24-byte header plus the body's error word.
  return reply.size() >= 28 && word_at(reply, 5) == 0 ? static_cast<int>(word_at(reply, 6)) : -1;
}

}  // namespace raw_dma
