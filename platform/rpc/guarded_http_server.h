/*
 * An HTTP server that strangers cannot starve: a request's headers and body
 * must arrive within a deadline however slowly the bytes trickle in, one
 * peer address holds a bounded number of connections (more are answered
 * 503 and closed), and the workers are started as they are needed, up to a
 * fixed number. One request per connection.
 */
#ifndef PLATFORM_RPC_GUARDED_HTTP_SERVER_H
#define PLATFORM_RPC_GUARDED_HTTP_SERVER_H

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class Guarded_HTTP_Server : public httplib::Server {
 public:
  Guarded_HTTP_Server(size_t workers, int request_time_limit_ms, size_t connections_per_peer);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Counts a connection of `peer`: false when it holds its share already.
  bool admit(const std::string& peer);
  void release(const std::string& peer);

  const int request_time_limit_ms_;
  const size_t connections_per_peer_;
  std::mutex mutex_;
  std::map<std::string, size_t> peers_;  // open connections by address
};

#endif
