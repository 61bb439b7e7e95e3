// The text form of a SHA-1 digest, as image names carry it.
#ifndef PLATFORM_RUNTIME_SHA1_TEXT_H
#define PLATFORM_RUNTIME_SHA1_TEXT_H

#include <string>

const unsigned SHA1_DIGEST_BYTES = 20;

// `out` becomes the 40 lower-case hexadecimal digits of the 20 bytes at
// `digest`.
void sha1_binary_to_string(const unsigned char* digest, std::string& out);

// The text form of the SHA-1 digest of `bytes`.
std::string sha1_text(const std::string& bytes);

#endif
