// Base64 text (standard alphabet, '=' padding) of binary data.
#ifndef PLATFORM_RUNTIME_BASE64_TEXT_H
#define PLATFORM_RUNTIME_BASE64_TEXT_H

#include <string>

namespace brt {

std::string base64_encode(const std::string& bytes);

// Strict: only the alphabet, a length that is a multiple of four, padding
// only at the end and unused bits zero. False on anything else.
bool base64_decode(const std::string& text, std::string& bytes);

}  // namespace brt

#endif
