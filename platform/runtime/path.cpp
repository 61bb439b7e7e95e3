/*
 * Builds a path from one to three parts. build() refuses any part after the first that is not
 * plainly relative, joins the parts with one separator between each, may expand environment
 * references, and then moves a path in the product's fixed folders under the product root. join()
 * and is_relative_part() are also called without an object.
 */
#include "brt/path.h"

#include "platform/runtime/product_env.h"

namespace brt {

namespace {

bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Replaces $NAME and ${NAME}; a '$' that starts no reference stays.
// Returns whether any reference was found.
bool expand_references(std::string& text) {
  std::string out;
  bool found = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    // With braces, the name must be closed by '}': "${A" and "$1" stay as written, and
    // "${COMPONENT}/x" becomes "agent/x" when COMPONENT is unset.
    const bool braced = i + 1 < text.size() && text[i + 1] == '{';
    const size_t start = i + (braced ? 2 : 1);
    size_t end = start;
    if (end < text.size() && is_name_start(text[end])) {
      while (end < text.size() && is_name_char(text[end])) ++end;
    }
    if (end == start || (braced && (end >= text.size() || text[end] != '}'))) {
      out += text[i++];
      continue;
    }
    out += environment_value(text.substr(start, end - start));
    found = true;
    i = end + (braced ? 1 : 0);
  }
  text.swap(out);
  return found;
}

}  // namespace

template <typename C>
void Path_T<C>::join(std::basic_string<C>& path, const C* part, C sep) {
  // A null or empty part adds nothing, not even a separator.
  if (part == nullptr || part[0] == '\0') return;
  // "a" and "b" give "a/b"; "a/" and "/b" give "a/b", with one separator dropped.
  if (!path.empty() && path.back() != sep && part[0] != sep) path += sep;
  if (!path.empty() && path.back() == sep && part[0] == sep) ++part;
  path += part;
}

template <typename C>
bool Path_T<C>::is_relative_part(const C* part, C sep) {
  // An empty part adds nothing, so it counts as relative.
  if (part == nullptr || part[0] == '\0') return true;
  const C* start = part;
  for (const C* p = part;; ++p) {
    if (*p != sep && *p != '\0') continue;
    const size_t len = static_cast<size_t>(p - start);
    if (len == 0) return false;  // absolute, doubled or trailing separator
    // Each component is checked: "a/b" and ".x" pass, while "a/../b", "/a" and "a/" fail.
    if (start[0] == '.' && (len == 1 || (len == 2 && start[1] == '.'))) return false;
    if (*p == '\0') return true;
    start = p + 1;
  }
}

template <typename C>
void Path_T<C>::build(const C* const* parts, size_t count) {
  // Only the first part may be absolute or climb with "..".
  for (size_t i = 1; i < count; ++i) {
    if (!is_relative_part(parts[i], sep_)) {
      valid_ = false;
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) join(path_, parts[i], sep_);
  // Expansion runs before product_path(), so a reference that expands into a fixed folder is moved
  // under the root too.
  if (expand_env_) need_expand_ = expand_references(path_);
  path_ = product_path(path_);
}

template <typename C>
Path_T<C>::Path_T(Basic_String_Arg<C> p1, C sep, bool expand_env)
    : sep_(sep), expand_env_(expand_env), need_expand_(false), valid_(true) {
  const C* parts[] = {p1.c_str()};
  build(parts, 1);
}

template <typename C>
Path_T<C>::Path_T(Basic_String_Arg<C> p1, Basic_String_Arg<C> p2, C sep, bool expand_env)
    : sep_(sep), expand_env_(expand_env), need_expand_(false), valid_(true) {
  const C* parts[] = {p1.c_str(), p2.c_str()};
  build(parts, 2);
}

template <typename C>
Path_T<C>::Path_T(Basic_String_Arg<C> p1, Basic_String_Arg<C> p2, Basic_String_Arg<C> p3,
                  C sep, bool expand_env)
    : sep_(sep), expand_env_(expand_env), need_expand_(false), valid_(true) {
  const C* parts[] = {p1.c_str(), p2.c_str(), p3.c_str()};
  build(parts, 3);
}

// Only char paths are instantiated.
template class Path_T<char>;

}  // namespace brt
