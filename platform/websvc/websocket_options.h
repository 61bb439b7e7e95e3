// Where this agent reaches the product server. One per process; safe from
// any thread. Starts from the agent's settings file (upstream_settings.h).
#ifndef PLATFORM_WEBSVC_WEBSOCKET_OPTIONS_H
#define PLATFORM_WEBSVC_WEBSOCKET_OPTIONS_H

#include <cstdint>
#include <mutex>
#include <string>

class WebSocket_Options {
 public:
  static WebSocket_Options* instance();

  std::string host() const;
  void host(const std::string& host);
  uint16_t port() const;
  void port(uint16_t port);
  bool ssl() const;
  void ssl(bool ssl);
  // A file of CA certificates to check the server against instead of the
  // system's; empty for the system's.
  std::string ca_file() const;
  void ca_file(const std::string& path);

 private:
  WebSocket_Options() = default;

  mutable std::mutex mutex_;
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 8610;
  bool ssl_ = false;
  std::string ca_file_;
};

#endif
