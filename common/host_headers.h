// The host's access key on a request to the product server.
#ifndef COMMON_HOST_HEADERS_H
#define COMMON_HOST_HEADERS_H

#include "client_io/access_key.h"
#include "platform/websvc/websocket_options.h"

namespace common {

// `headers`: a request's header set, with put(index, value, replace).
template <typename Headers>
void set_headers_by_host(Headers& headers) {
  // The key comes with the agent's upstream settings, read on first use of
  // the options: a request made before anything else asked for them would
  // otherwise go out without it.
  WebSocket_Options::instance();
  headers.put(HTTP_HEAD_ACCESS_KEY, host_access_key(), true);
}

}  // namespace common

#endif
