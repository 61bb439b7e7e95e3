/*
 * Reads the product root and the component name from the environment and uses them to resolve
 * paths. product_path() puts the root in front of paths in the listed folders. environment_value()
 * gives path expansion its variables, with COMPONENT checked the same way as product_component().
 */
#include "platform/runtime/product_env.h"

#include <ace/Log_Msg.h>

#include <cstdlib>
#include <cstring>

namespace brt {

const char* const PRODUCT_ROOT_ENV = "VELLISK3_ROOT";
const char* const COMPONENT_ENV = "COMPONENT";

namespace {

const char* const DEFAULT_COMPONENT = "agent";

// The null entry ends the loop in product_path().
const char* const product_folders[] = {
    "/etc/opt/brenvik/vellisk3",
    "/var/opt/brenvik/vellisk3",
    nullptr,
};

bool is_single_component(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

}  // namespace

std::string product_root() {
  const char* env = std::getenv(PRODUCT_ROOT_ENV);
  std::string root = env ? env : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string product_component() {
  const char* env = std::getenv(COMPONENT_ENV);
  if (env == nullptr || env[0] == '\0') return DEFAULT_COMPONENT;
  if (!is_single_component(env)) {
    ACE_ERROR((LM_WARNING, "Ignoring %s='%s': not a single path component, using '%s'\n",
               COMPONENT_ENV, env, DEFAULT_COMPONENT));
    return DEFAULT_COMPONENT;
  }
  return env;
}

std::string environment_value(const std::string& name) {
  if (name == COMPONENT_ENV) return product_component();
  const char* env = std::getenv(name.c_str());
  return env ? env : "";
}

std::string product_path(const std::string& path) {
  const std::string root = product_root();
  if (root.empty()) return path;
  for (const char* const* folder = product_folders; *folder; ++folder) {
    const size_t n = std::strlen(*folder);
    // The character after the folder must be '/' or the end, so a sibling whose name only begins
    // with the folder's name is not moved; "/var/…/x" under root "/tmp/t" becomes
    // "/tmp/t/var/…/x".
    if (path.compare(0, n, *folder) == 0 && (path.size() == n || path[n] == '/'))
      return root + path;
  }
  return path;
}

}  // namespace brt
