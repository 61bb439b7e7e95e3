// What a fresh stand-in holds when no seed is given: one pool in a folder
// under the product root, and an access key kept in a file there that the
// agent's side reads.
#ifndef PLATFORM_PRODUCT_SERVER_DEFAULT_SEED_H
#define PLATFORM_PRODUCT_SERVER_DEFAULT_SEED_H

#include <string>

#include "platform/json_value/json_spirit_value.h"

namespace product_server {

extern const char* const DEFAULT_POOL_UUID;        // "default"
extern const char* const DEFAULT_POOL_FOLDER;      // under the product root
extern const char* const DEFAULT_ACCESS_KEY_FILE;  // under the product root

// The seed of the default pool and key. The key file is made (mode 0600,
// a fresh random key) when there is none; false with `error` set when it
// cannot be read or made.
bool default_seed(json_spirit::Value& seed, std::string& error);

}  // namespace product_server

#endif
