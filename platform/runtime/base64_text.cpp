/*
 * Converts bytes to Base64 text and back. Each three bytes become four characters of six bits
 * each. A short tail is padded with '=', and decoding rejects any text that encoding could not
 * have produced.
 */
#include "platform/runtime/base64_text.h"

namespace brt {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes reserve 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    text += alphabet[v >> 18 & 63];
    text += alphabet[v >> 12 & 63];
    text += alphabet[v >> 6 & 63];
    text += alphabet[v & 63];
  }
  // A tail of one or two bytes gives two or three characters plus padding: "Ma" gives "TWE=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += alphabet[v >> 18 & 63];
    text += alphabet[v >> 12 & 63];
    text += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

bool base64_decode(const std::string& text, std::string& bytes) {
  bytes.clear();
  // An empty text passes and gives no bytes.
  if (text.size() % 4 != 0) return false;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t pad = 0;
    // '=' counts as padding only in the last group; anywhere else sextet() rejects it.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int s = 0;
      if (k < 4 - pad) {
        s = sextet(text[i + k]);
        if (s < 0) return false;
      }
      // A padded position adds six zero bits, so v still holds 24 bits.
      v = v << 6 | static_cast<unsigned>(s);
    }
    // Bits the padding leaves unused must be zero, so that each byte
    // string has exactly one text.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return false;
    // Padding of 1 drops the last byte, and padding of 2 drops the last two.
    bytes += static_cast<char>(v >> 16 & 0xff);
    if (pad < 2) bytes += static_cast<char>(v >> 8 & 0xff);
    if (pad < 1) bytes += static_cast<char>(v & 0xff);
  }
  return true;
}

}  // namespace brt
