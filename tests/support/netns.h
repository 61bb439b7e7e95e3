// A private network namespace for the test process, so that a test may use
// the fixed NDMP port 10000 (and capture it) without meeting any other test.
#pragma once

#include <string>

namespace test {

// Moves this process into a new network namespace with its loopback up.
// False with a reason when the system does not allow it (not root).
bool enter_private_netns(std::string* why);

// A socket listening on 127.0.0.1 port 10000, or -1.
int listen_on_10000();

}  // namespace test
