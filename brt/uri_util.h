// Kinds of storage URIs.
#ifndef BRT_URI_UTIL_H
#define BRT_URI_UTIL_H

#include <string>

// A pool reached LAN-free: "lanfree://..." or "lanfrees://...".
inline bool is_lanfree_uri(const std::string& text) {
  return text.compare(0, 10, "lanfree://") == 0 || text.compare(0, 11, "lanfrees://") == 0;
}

#endif
