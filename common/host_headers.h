// The host's access key on a request to the product server.
#ifndef COMMON_HOST_HEADERS_H
#define COMMON_HOST_HEADERS_H

#include "client_io/access_key.h"

namespace common {

// `headers`: a request's header set, with put(index, value, replace).
template <typename Headers>
void set_headers_by_host(Headers& headers) {
  headers.put(HTTP_HEAD_ACCESS_KEY, host_access_key(), true);
}

}  // namespace common

#endif
