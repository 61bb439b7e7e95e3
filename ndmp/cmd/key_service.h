// The product's key service, loaded into the tape server by a service
// directive.
#ifndef NDMP_CMD_KEY_SERVICE_H
#define NDMP_CMD_KEY_SERVICE_H

#include <string>

// The directive that loads the key service "LOCAL_KEY" with its key folder
// (under the product root) and store type.
std::string key_service_directive();

// Processes that directive; false, logged, when it fails.
bool load_key_service();

#endif
