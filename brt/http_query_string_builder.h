/*
 * Appends name=value pairs to a URL query string:
 *
 *   std::string qs = request.query_string_buffer();
 *   HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>>
 *       add(std::back_inserter(qs), !qs.empty());
 *   add("uuid", uuid)("module", "ndmp");
 */
#ifndef BRT_HTTP_QUERY_STRING_BUILDER_H
#define BRT_HTTP_QUERY_STRING_BUILDER_H

#include "brt/http_helpers.h"

template <typename Iter>
class HTTP_Query_String_Builder_T {
 public:
  // `sep`: the target already holds a pair, so the first pair needs a '&'.
  HTTP_Query_String_Builder_T(Iter iter, bool sep) : iter_(iter), sep_(sep) {}

  // A null or empty key adds nothing; a null value adds the key alone, an
  // empty one "key=". Keys and values are encoded with flags 3 when asked.
  HTTP_Query_String_Builder_T& operator()(const char* key, const char* val, bool encode_key = true,
                                          bool encode_val = true, const char* key_prefix = nullptr) {
    if (!key || !*key) return *this;
    if (sep_) *iter_++ = '&';
    sep_ = true;
    put(key_prefix, encode_key);
    put(key, encode_key);
    if (!val) return *this;
    *iter_++ = '=';
    put(val, encode_val);
    return *this;
  }

 private:
  enum { QUERY_ENCODE_FLAGS = brt::HTTP_ENCODE_SLASH | brt::HTTP_ENCODE_SPACE_PLUS };

  void put(const char* s, bool encode) {
    if (!s) return;
    if (encode) {
      http_encode_string_i(s, QUERY_ENCODE_FLAGS, iter_);
      return;
    }
    while (*s) *iter_++ = *s++;
  }

  Iter iter_;
  bool sep_;
};

#endif
