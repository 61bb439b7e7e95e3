/*
 * Storage URIs: "scheme://host[:port]/path". A pool on local disk is
 * "file:///folder" (or "file://localhost/folder"); a pool reached LAN-free
 * is "lanfree://host/folder" or "lanfrees://host/folder".
 */
#ifndef PLATFORM_STORAGE_URI_PARSER_H
#define PLATFORM_STORAGE_URI_PARSER_H

#include <cstdint>
#include <string>

struct URI {
  std::string scheme;  // in lower case
  std::string host;    // may be empty
  uint16_t port = 0;   // 0 when none is given
  std::string path;    // percent-escapes decoded; begins with '/' or is empty
};

class URI_Parser {
 public:
  // False, leaving `uri` as it was, for text that is not such a URI (a
  // query, a fragment, user information or a NUL included).
  static bool parse(const std::string& text, URI& uri);
};

// The "file://" URI of the local folder `folder` (an absolute path). Every
// byte but letters, digits, "-._~" and '/' is percent-encoded: a blank, a
// '%', '?' or '#' in the folder comes back whole from URI_Parser::parse.
std::string file_uri(const std::string& folder);

#endif
