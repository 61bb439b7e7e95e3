/*
 * Builds the header map and the request target; names and values are checked on the way in, so a
 * stored header cannot break a header line.
 */
#include "platform/websvc/http_request.h"

#include "platform/storage/http_head.h"

namespace {

bool is_clean_header_text(const std::string& text) {
  // The explicit length of 3 puts the NUL into the set; a plain literal would end at it.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

bool HTTP_Headers::put(int index, const std::string& value, bool replace) {
  const char* name = http_head_string(index);
  return name && put(std::string(name), value, replace);
}

bool HTTP_Headers::put(const std::string& name, const std::string& value, bool replace) {
  if (name.empty() || !is_clean_header_text(name) || name.find(':') != std::string::npos ||
      !is_clean_header_text(value))
    return false;
  if (replace)
    values_[name] = value;
  else
    values_.emplace(name, value);
  return true;
}

HTTP_Request::HTTP_Request(int method, const std::string& path, bool has_body)
    : method_(method), path_(path), has_body_(has_body) {}

std::string HTTP_Request::target() const {
  if (query_.empty()) return path_;
  const size_t mark = path_.find('?');
  // Examples with query "x=1": "/a" gives "/a?x=1", "/a?" gives "/a?x=1", "/a?y=2" gives
  // "/a?y=2&x=1".
  if (mark == std::string::npos) return path_ + "?" + query_;
  if (mark + 1 == path_.size()) return path_ + query_;
  return path_ + "&" + query_;
}
