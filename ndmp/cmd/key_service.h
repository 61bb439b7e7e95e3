// The product's key service, loaded into the tape server from its library.
#ifndef NDMP_CMD_KEY_SERVICE_H
#define NDMP_CMD_KEY_SERVICE_H

#include <string>
#include <vector>

// The init arguments of the key service "LOCAL_KEY": its key folder (under
// the product root) and store type, each path one word however it is
// spelt.
std::vector<std::string> key_service_arguments();

// Loads the service with those arguments; false, logged, when it fails.
bool load_key_service();

#endif
