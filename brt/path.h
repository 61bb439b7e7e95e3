// A path joined from up to three parts with a separator, optionally with
// its environment references ($NAME, ${NAME}) expanded. A path in one of
// the product's fixed folders lies under the product root (see
// platform/runtime/product_env.h).
#ifndef BRT_PATH_H
#define BRT_PATH_H

#include <string>

#include "brt/string_arg.h"

namespace brt {

template <typename C>
class Path_T {
 public:
  // Null and empty parts are left out; one separator stands between parts.
  // The second and third parts are data: one that is absolute or holds an
  // empty, "." or ".." component could name a place outside the first, so
  // it is refused and the path is empty (valid() false).
  explicit Path_T(Basic_String_Arg<C> p1, C sep = '/', bool expand_env = false);
  Path_T(Basic_String_Arg<C> p1, Basic_String_Arg<C> p2, C sep = '/', bool expand_env = false);
  Path_T(Basic_String_Arg<C> p1, Basic_String_Arg<C> p2, Basic_String_Arg<C> p3, C sep = '/',
         bool expand_env = false);

  const C* c_str() const { return path_.c_str(); }
  bool valid() const { return valid_; }

  // Whether `part` may be joined below a folder: null or empty, or relative
  // with no empty, "." or ".." component.
  static bool is_relative_part(const C* part, C sep);

  // Appends `part` to `path` with one `sep` between them.
  static void join(std::basic_string<C>& path, const C* part, C sep);

 private:
  void build(const C* const* parts, size_t count);

  C sep_;
  bool expand_env_;
  bool need_expand_;  // the joined text held environment references
  bool valid_;
  std::basic_string<C> path_;
};

extern template class Path_T<char>;

// Whether `part` is one plain name of a path: not empty, no '/' or NUL,
// not "." or "..". Ids that become names in paths must be.
inline bool is_single_component(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

}  // namespace brt

#endif
