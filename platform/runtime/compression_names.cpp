#include "platform/runtime/compression_names.h"

#include <cstring>

namespace {

struct Compression_Name {
  Compression_Method value;
  const char* name;
  const char* suffix;
};

// The entry with a null name ends every search, and its COMPR_MAX and "" are what an unknown name
// or value gets.
const Compression_Name compression_names[] = {
    {COMPR_NONE, "none", ""},
    {COMPR_AUTO, "auto", ".z"},
    {COMPR_LZOP, "lzop", ".lzo"},
    {COMPR_ZSTD, "zstd", ".zst"},
    {COMPR_MAX, nullptr, ""},
};

const Compression_Name* find_value(int value) {
  const Compression_Name* e = compression_names;
  while (e->name && e->value != value) ++e;
  return e;
}

}  // namespace

Compression_Method compression_name_to_value(const char* name, long length) {
  if (!name) return COMPR_MAX;
  const size_t n = length < 0 ? std::strlen(name) : static_cast<size_t>(length);
  const Compression_Name* e = compression_names;
  while (e->name && !(std::strlen(e->name) == n && std::memcmp(e->name, name, n) == 0)) ++e;
  return e->value;
}

// Null for any value without an entry.
const char* compression_value_to_name(int value) { return find_value(value)->name; }

const char* compression_value_to_suffix(int value) { return find_value(value)->suffix; }
