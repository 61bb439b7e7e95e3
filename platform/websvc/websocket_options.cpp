/*
 * Holds the process-wide address of the product server behind one mutex: each getter returns a
 * copy taken under the lock and each setter replaces its field under it.
 */
#include "platform/websvc/websocket_options.h"

#include "platform/websvc/upstream_settings.h"

WebSocket_Options* WebSocket_Options::instance() {
  // The function-local static is initialised once, even with concurrent callers, and the settings
  // file is applied before the pointer is returned, so no caller sees the built-in defaults that a
  // file overrides.
  static WebSocket_Options* const options = [] {
    static WebSocket_Options made;
    load_upstream_settings(made);
    return &made;
  }();
  return options;
}

std::string WebSocket_Options::host() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_;
}

void WebSocket_Options::host(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  host_ = host;
}

uint16_t WebSocket_Options::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

void WebSocket_Options::port(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
}

bool WebSocket_Options::ssl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ssl_;
}

void WebSocket_Options::ssl(bool ssl) {
  std::lock_guard<std::mutex> lock(mutex_);
  ssl_ = ssl;
}

std::string WebSocket_Options::ca_file() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ca_file_;
}

void WebSocket_Options::ca_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  ca_file_ = path;
}
