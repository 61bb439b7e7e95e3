// A line of tapesrvd's output: the record-form match stays inside the line
// and agrees with the regular expression it stands for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "ndmp/tamgr/log_line_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* line = reinterpret_cast<const char*>(data);
  ndmp::Verbose_Log_Match what;
  const bool matched = ndmp::match_verbose_log(line, size, &what);
  if (matched) {
    if (what.level < line || what.level + what.level_length > line + size) std::abort();
    if (what.text < line || what.text + what.text_length != line + size) std::abort();
    (void)name_to_level(what.level, what.level_length);
  }
  // The library regex recurses per character: only short lines for it.
  if (size <= 256) {
    static const std::regex oracle(".*@(LM_\\w*)@(.*)", std::regex::ECMAScript);
    std::cmatch m;
    const bool expected = std::regex_match(line, line + size, m, oracle);
    if (expected != matched) std::abort();
    if (matched && (m[1].str() != std::string(what.level, what.level_length) ||
                    m[2].str() != std::string(what.text, what.text_length)))
      std::abort();
  }
  return 0;
}
