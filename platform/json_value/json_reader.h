/*
 * JSON text to value. Strict: exactly one document, no comments, valid
 * UTF-8, unique keys, integers that fit in 64 bits (signed or unsigned),
 * finite reals, at most MAX_JSON_DEPTH nested arrays and objects.
 * On failure the target is left as it was.
 */
#ifndef PLATFORM_JSON_VALUE_JSON_READER_H
#define PLATFORM_JSON_VALUE_JSON_READER_H

#include <cstddef>
#include <string>

#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

const size_t MAX_JSON_DEPTH = 64;
const size_t MAX_JSON_FILE_SIZE = 16 * 1024 * 1024;

// Flags of load_json and dump_json.
enum {
  JSON_LOG_ERRORS = 1  // log why a load or dump failed at LM_ERROR (else LM_DEBUG)
};

bool parse_json(const char* text, size_t length, Value& out, std::string* error = nullptr);
bool parse_json(const std::string& text, Value& out, std::string* error = nullptr);

// A regular file of at most MAX_JSON_FILE_SIZE bytes holding one document.
bool load_json(const char* path, Value& out, int flags = 0, std::string* error = nullptr);

}  // namespace json_spirit

#endif
