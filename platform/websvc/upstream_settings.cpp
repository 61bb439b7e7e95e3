/*
 * Reads the agent's JSON settings file and applies host, port, TLS, CA file and access key to
 * WebSocket_Options and Host_Manager. load_upstream_settings checks that the file exists, parses
 * it and hands it to apply_upstream_settings. That function validates every value into locals
 * before writing any of them, so a bad file changes nothing and is only logged.
 */
#include "platform/websvc/upstream_settings.h"

#include <ace/Log_Msg.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "brt/path.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/runtime/product_env.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/websocket_options.h"

const char* const UPSTREAM_SETTINGS_FILE = "/etc/opt/brenvik/vellisk3/agent/upstream.json";

namespace {

const size_t MAX_KEY_BYTES = 4096;

bool read_key_file(const std::string& path, std::string& key, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  // The comma expression sets `error` and then returns false, a pattern used throughout this file.
  if (!in) return error = "cannot read the access key file", false;
  // Reads at most MAX_KEY_BYTES + 1 bytes: getting all 4097 means the file is longer than 4096,
  // and it is refused without reading the rest.
  std::string text(MAX_KEY_BYTES + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > MAX_KEY_BYTES) return error = "the access key file is too long", false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text.find_first_of("\r\n", 0) != std::string::npos ||
      text.find('\0') != std::string::npos)
    return error = "the access key file holds no single key", false;
  key = text;
  return true;
}

}  // namespace

bool apply_upstream_settings(const json_spirit::Value& settings, WebSocket_Options& options,
                             std::string& error) {
  using namespace json_spirit;
  if (settings.type() != obj_type) return error = "the settings are not an object", false;
  const Object& obj = settings.get_obj();
  std::string host = options.host(), ca_file = options.ca_file(), key_file, key;
  int64_t port = options.port();
  bool ssl = options.ssl();
  try {
    if (object_get_value(obj, "host")) host = object_get_str_or_throw(obj, "host");
    // The port is read as a 64-bit number and range-checked before the cast to uint16_t, so 70000
    // is refused rather than wrapped.
    if (object_get_value(obj, "port")) port = object_get_int64_or_throw(obj, "port");
    if (object_get_value(obj, "ssl")) ssl = object_get_bool_or_throw(obj, "ssl");
    if (object_get_value(obj, "ca_file")) ca_file = object_get_str_or_throw(obj, "ca_file");
    if (object_get_value(obj, "access_key_file"))
      key_file = object_get_str_or_throw(obj, "access_key_file");
  } catch (const Value_Error& e) {
    error = e.what();
    return false;
  }
  if (host.empty() || port < 1 || port > 65535) return error = "no usable host and port", false;
  // The key file is read before anything is assigned, so an unreadable key leaves the options
  // untouched as well.
  if (!key_file.empty() && !read_key_file(key_file, key, error)) return false;
  options.host(host);
  options.port(static_cast<uint16_t>(port));
  options.ssl(ssl);
  options.ca_file(ca_file);
  if (!key.empty()) Host_Manager::instance()->access_key(key);
  return true;
}

void load_upstream_settings(WebSocket_Options& options) {
  const std::string path = brt::product_path(UPSTREAM_SETTINGS_FILE);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  json_spirit::Value settings;
  std::string error;
  if (!json_spirit::load_json(path.c_str(), settings, 0, &error) ||
      !apply_upstream_settings(settings, options, error))
    ACE_ERROR((LM_ERROR, "Ignored the settings in %s: %s\n", path.c_str(), error.c_str()));
}
