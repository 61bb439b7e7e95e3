/*
 * The host's access key in the storage client's options, where it travels
 * as a named header.
 */
#ifndef CLIENT_IO_ACCESS_KEY_H
#define CLIENT_IO_ACCESS_KEY_H

#include <string>

#include "platform/storage/client_io_options.h"
#include "platform/storage/host_manager.h"
#include "platform/storage/http_head.h"

// The header of `index` set to `value`; nothing for an index without a name.
inline void set_http_head_to_options(Client_IO_Base::Options& options, int index, const std::string& value) {
  if (const char* name = http_head_string(index)) options.set_extra_option(name, value);
}

inline void set_access_key_to_options(Client_IO_Base::Options& options, const std::string& key) {
  set_http_head_to_options(options, HTTP_HEAD_ACCESS_KEY, key);
}

// The key this host shows: the node's where it runs the backup server.
inline std::string host_access_key() {
  const Host_Manager* host = Host_Manager::instance();
  return host->on_archivd() ? host->node_access_key() : host->access_key();
}

inline void set_options_by_host(Client_IO_Base::Options& options) {
  set_access_key_to_options(options, host_access_key());
}

#endif
