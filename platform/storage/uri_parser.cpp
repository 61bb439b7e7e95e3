/*
 * Parses storage URIs and builds file URIs. parse checks the scheme, splits the rest at the first
 * '/' into authority and path, takes a bracketed or plain host and an optional port, and decodes
 * the path. It fills a local URI and copies it out only at the end, so a failure leaves the
 * caller's value untouched. file_uri encodes in the form that parse decodes.
 */
#include "platform/storage/uri_parser.h"

#include <cctype>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX; false for a broken escape or one that gives a NUL.
bool percent_decode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Two hex digits must follow: "%4" at the end of the input is refused.
    if (i + 2 >= in.size()) return false;
    const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool parse_port(const std::string& text, uint16_t& port) {
  // More than five digits are refused before summing, so value cannot overflow; 0 and values above
  // 65535 are refused afterwards.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool URI_Parser::parse(const std::string& text, URI& uri) {
  if (text.find('\0') != std::string::npos) return false;
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  URI u;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    u.scheme += static_cast<char>(std::tolower(c));
  }
  const std::string rest = text.substr(colon + 3);
  if (rest.find_first_of("?#") != std::string::npos) return false;
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (authority.find('@') != std::string::npos) return false;
  size_t port_colon = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay in host, e.g. "[::1]:8080" gives host "[::1]" and port 8080; only ':' may
    // follow ']'.
    u.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port_colon = close + 1;
    }
  } else {
    // Without brackets the first ':' starts the port, so a bare IPv6 address leaves port text that
    // parse_port refuses.
    port_colon = authority.find(':');
    u.host = authority.substr(0, port_colon);
  }
  if (port_colon != std::string::npos && !parse_port(authority.substr(port_colon + 1), u.port)) return false;
  // With no '/' after the authority the path stays empty.
  if (slash != std::string::npos && !percent_decode(rest.substr(slash), u.path)) return false;
  uri = u;
  return true;
}

std::string file_uri(const std::string& folder) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (char c : folder) {
    const unsigned char b = static_cast<unsigned char>(c);
    // ASCII by value: a locale must not let other bytes through.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      text += c;
    } else {
      text += '%';
      // Example: a blank, byte 0x20, becomes "%20", high nibble first.
      text += HEX[b >> 4];
      text += HEX[b & 15];
    }
  }
  return text;
}
