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

// A file that must appear only together with something else, replaced in
// the two steps of dump_json: stage() writes the text whole under a
// temporary name beside `path`, with exactly `mode`, and syncs it; commit()
// renames it over `path` and syncs the folder. What is staged and not
// committed is removed by discard() or when the object ends.
class Staged_File {
 public:
  // Makes a temporary name (one plain name) for stage().
  typedef std::string (*Name_Maker)();

  Staged_File() = default;
  ~Staged_File() { discard(); }
  Staged_File(const Staged_File&) = delete;
  Staged_File& operator=(const Staged_File&) = delete;

  // The temporary name is `path` with six random characters added, or one
  // that `temporary_name` makes, made again while one by that name exists.
  bool stage(const char* path, const std::string& text, mode_t mode, std::string& why,
             Name_Maker temporary_name = nullptr);
  bool commit(std::string& why);
  void discard();
  // Whether the last commit put the file under its name, even if syncing
  // the folder failed afterwards.
  bool placed() const { return placed_; }
  // Takes back what the last commit placed, for when what it must appear
  // with cannot: removes it and syncs the folder. True when it is gone.
  bool withdraw(std::string& why);

 private:
  std::string path_;
  std::string tmp_;
  bool placed_ = false;
};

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
