/*
 * Value to JSON text. The strict writer refuses what would not read back as
 * the same value: invalid UTF-8, a real that is not finite, nesting deeper
 * than MAX_JSON_DEPTH.
 */
#ifndef PLATFORM_JSON_VALUE_JSON_WRITER_H
#define PLATFORM_JSON_VALUE_JSON_WRITER_H

#include <sys/types.h>

#include <ostream>
#include <string>

#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

// Compact text, or indented when `pretty`.
bool generate_json(const Value& value, std::string& text, bool pretty = false, std::string* error = nullptr);

// Replaces `path` in one step with the text of `value`: a temporary file in
// the same folder, written whole, given exactly `mode`, synced, then renamed
// over `path` and the folder synced. True only when every step succeeded;
// a failed write leaves `path` as it was. `flags`: JSON_LOG_ERRORS.
bool dump_json(const char* path, const Value& value, int flags = 0, bool pretty = false,
               mode_t mode = 0640, std::string* error = nullptr);

// The text of a value for log lines. Never fails: what the strict writer
// refuses comes out as null, bad UTF-8 bytes as U+FFFD.
class JSON_Dump {
 public:
  explicit JSON_Dump(const Value& value, bool pretty = false);
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

inline std::ostream& operator<<(std::ostream& os, const JSON_Dump& dump) { return os << dump.str(); }

}  // namespace json_spirit

#endif
