// Stored secret texts as they come back from the server: base64 and the
// cipher must refuse anything damaged without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/runtime/base64_text.h"
#include "common/stored_password_key.h"
#include "platform/runtime/string_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  if (brt::base64_decode(text, bytes) && brt::base64_encode(bytes) != text) std::abort();
  // Only this key string's own texts decipher, and fuzzed input is not one.
  decrypt_string(text, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
  return 0;
}
