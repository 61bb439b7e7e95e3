/*
 * Hashes bytes with OpenSSL's SHA-1 and writes the 20-byte digest as 40 lower-case hexadecimal
 * digits into a cleared string.
 */
#include "platform/runtime/sha1_text.h"

#include <openssl/sha.h>

void sha1_binary_to_string(const unsigned char* digest, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  out.clear();
  out.reserve(2 * SHA1_DIGEST_BYTES);
  for (unsigned i = 0; i < SHA1_DIGEST_BYTES; ++i) {
    // The high nibble comes first, so the byte 0x3c gives "3c".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
}

std::string sha1_text(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string text;
  sha1_binary_to_string(digest, text);
  return text;
}
