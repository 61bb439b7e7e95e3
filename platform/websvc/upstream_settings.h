// Where the agent of this host reaches the product server, read once from
// the agent's settings file under the product root:
//   {"host": text, "port": number, "ssl": bool, "ca_file": path,
//    "access_key_file": path of a file holding the host's access key}
// Every member is optional; a missing file leaves the built-in defaults.
#ifndef PLATFORM_WEBSVC_UPSTREAM_SETTINGS_H
#define PLATFORM_WEBSVC_UPSTREAM_SETTINGS_H

#include <string>

#include "platform/json_value/json_spirit_value.h"

extern const char* const UPSTREAM_SETTINGS_FILE;  // under /etc/opt/brenvik/vellisk3/agent

class WebSocket_Options;

// Applies a parsed settings object to `options` and, for the access key,
// to Host_Manager. False, with `error` set and nothing applied, when a
// member has the wrong type or the key file cannot be read.
bool apply_upstream_settings(const json_spirit::Value& settings, WebSocket_Options& options,
                             std::string& error);

// Reads the settings file, when there is one, and applies it; a file that
// is there but unusable is logged and applied not at all.
void load_upstream_settings(WebSocket_Options& options);

#endif
