// Where the product's fixed folders lie and which component this process
// belongs to. Both come from the environment, read here and nowhere else,
// so that a process and the daemon it starts agree and tests can move the
// folders into a temporary one.
#ifndef PLATFORM_RUNTIME_PRODUCT_ENV_H
#define PLATFORM_RUNTIME_PRODUCT_ENV_H

#include <string>

namespace brt {

// Names of the environment variables.
extern const char* const PRODUCT_ROOT_ENV;  // "VELLISK3_ROOT"
extern const char* const COMPONENT_ENV;     // "COMPONENT"

// $VELLISK3_ROOT without trailing '/'; empty when unset, empty or "/"
// (the real folders).
std::string product_root();

// $COMPONENT, or "agent" when unset or not a single path component.
std::string product_component();

// The value of an environment reference in a path: $COMPONENT as
// product_component() gives it, any other variable its value or "".
std::string environment_value(const std::string& name);

// `path` under the product root when it lies in one of the product's fixed
// folders ("/etc/opt/brenvik/vellisk3", "/var/opt/brenvik/vellisk3"),
// otherwise `path` unchanged.
std::string product_path(const std::string& path);

}  // namespace brt

#endif
