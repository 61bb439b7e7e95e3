// Arbitrary bytes as a JSON document: never a crash, and whatever is
// accepted writes back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_spirit::Value value;
  std::string error;
  if (!json_spirit::parse_json(reinterpret_cast<const char*>(data), size, value, &error)) {
    if (error.empty()) abort();  // a refusal always says why
    return 0;
  }
  std::string text;
  json_spirit::Value again;
  if (!json_spirit::generate_json(value, text) || !json_spirit::parse_json(text, again) || again != value) abort();
  (void)json_spirit::JSON_Dump(value, true);
  return 0;
}
