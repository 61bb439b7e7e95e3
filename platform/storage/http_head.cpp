/*
 * Finds a header name by a linear scan of a table whose null name ends it, so an unknown index
 * yields null.
 */
#include "platform/storage/http_head.h"

namespace {

struct Http_Head {
  int index;
  const char* name;
};

const Http_Head http_heads[] = {
    {HTTP_HEAD_ACCESS_KEY, "X-Access-Key"},
    {-1, nullptr},
};

}  // namespace

const char* http_head_string(int index) {
  const Http_Head* h = http_heads;
  while (h->name && h->index != index) ++h;
  return h->name;
}
