/*
 * Compression methods of backup images: their names in job options and
 * description files, and the suffix an image name gets for each.
 */
#ifndef PLATFORM_RUNTIME_COMPRESSION_NAMES_H
#define PLATFORM_RUNTIME_COMPRESSION_NAMES_H

enum Compression_Method {
  COMPR_NONE = 0,
  COMPR_AUTO = 1,  // the store's general-purpose codec
  COMPR_LZOP = 2,
  COMPR_ZSTD = 3,
  COMPR_MAX = 4  // no method: what an unknown name gives
};

// The method named by the `length` characters at `name` (all of a
// NUL-terminated `name` when `length` is negative); COMPR_MAX for a name
// that is no method's.
Compression_Method compression_name_to_value(const char* name, long length);

// "none", "auto", "lzop" or "zstd"; null for any other value.
const char* compression_value_to_name(int value);

// What an image name ends with: "" without compression; "" for a value that
// is no method.
const char* compression_value_to_suffix(int value);

#endif
