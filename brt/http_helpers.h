/*
 * Percent-encoding of text for URLs. Letters, digits and "-_.~" are always
 * copied; the flags below let further characters through.
 */
#ifndef BRT_HTTP_HELPERS_H
#define BRT_HTTP_HELPERS_H

namespace brt {

enum Http_Encode_Flag : unsigned long {
  HTTP_ENCODE_SLASH = 0x1,        // encode '/' (else copied)
  HTTP_ENCODE_SPACE_PLUS = 0x2,   // a space becomes '+'
  HTTP_ENCODE_UPPER_HEX = 0x4,    // "%2F" rather than "%2f"
  HTTP_ENCODE_KEEP_COLON = 0x8,
  HTTP_ENCODE_KEEP_LPAREN = 0x10,
  HTTP_ENCODE_KEEP_RPAREN = 0x20,
  HTTP_ENCODE_KEEP_APOSTROPHE = 0x40,
  HTTP_ENCODE_KEEP_STAR = 0x80,
  HTTP_ENCODE_KEEP_EXCLAMATION = 0x200,
  HTTP_ENCODE_KEEP_HASH = 0x400,
  HTTP_ENCODE_KEEP_DOLLAR = 0x800,
  HTTP_ENCODE_KEEP_AMPERSAND = 0x1000,
  HTTP_ENCODE_KEEP_PLUS = 0x2000,
  HTTP_ENCODE_KEEP_COMMA = 0x4000,
  HTTP_ENCODE_KEEP_SEMICOLON = 0x8000,
  HTTP_ENCODE_KEEP_EQUALS = 0x10000,
  HTTP_ENCODE_KEEP_QUESTION = 0x20000,
  HTTP_ENCODE_KEEP_AT = 0x40000
};

// The flag that lets `c` through unencoded, 0 for none.
inline unsigned long http_encode_keep_flag(unsigned char c) {
  switch (c) {
    case '/': return 0;  // HTTP_ENCODE_SLASH works the other way round
    case ':': return HTTP_ENCODE_KEEP_COLON;
    case '(': return HTTP_ENCODE_KEEP_LPAREN;
    case ')': return HTTP_ENCODE_KEEP_RPAREN;
    case '\'': return HTTP_ENCODE_KEEP_APOSTROPHE;
    case '*': return HTTP_ENCODE_KEEP_STAR;
    case '!': return HTTP_ENCODE_KEEP_EXCLAMATION;
    case '#': return HTTP_ENCODE_KEEP_HASH;
    case '$': return HTTP_ENCODE_KEEP_DOLLAR;
    case '&': return HTTP_ENCODE_KEEP_AMPERSAND;
    case '+': return HTTP_ENCODE_KEEP_PLUS;
    case ',': return HTTP_ENCODE_KEEP_COMMA;
    case ';': return HTTP_ENCODE_KEEP_SEMICOLON;
    case '=': return HTTP_ENCODE_KEEP_EQUALS;
    case '?': return HTTP_ENCODE_KEEP_QUESTION;
    case '@': return HTTP_ENCODE_KEEP_AT;
    default: return 0;
  }
}

}  // namespace brt

// Writes `str` encoded under `flags` to `out`; false, writing nothing, for a
// null or empty `str`.
template <typename Iter>
bool http_encode_string_i(const char* str, unsigned long flags, Iter&& out) {
  if (!str || !*str) return false;
  const char* digits = (flags & brt::HTTP_ENCODE_UPPER_HEX) ? "0123456789ABCDEF" : "0123456789abcdef";
  for (const char* p = str; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    const unsigned long keep = brt::http_encode_keep_flag(c);
    if (plain || (keep && (flags & keep)) || (c == '/' && !(flags & brt::HTTP_ENCODE_SLASH))) {
      *out++ = static_cast<char>(c);
    } else if (c == ' ' && (flags & brt::HTTP_ENCODE_SPACE_PLUS)) {
      *out++ = '+';
    } else {
      *out++ = '%';
      *out++ = digits[c >> 4];
      *out++ = digits[c & 0xF];
    }
  }
  return true;
}

#endif
