// Arbitrary text as a storage URI: never a crash, and what is accepted has
// a lower-case scheme and a path without NUL that begins with '/' or is empty.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/storage/uri_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  URI uri;
  if (!URI_Parser::parse(std::string(reinterpret_cast<const char*>(data), size), uri)) return 0;
  if (uri.scheme.empty() || uri.path.find('\0') != std::string::npos) abort();
  if (!uri.path.empty() && uri.path[0] != '/') abort();
  for (char c : uri.scheme)
    if (std::isupper(static_cast<unsigned char>(c))) abort();
  return 0;
}
