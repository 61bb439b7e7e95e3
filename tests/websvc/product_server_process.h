// The product-server stand-in run as a child for a test: a fresh database
// in a temporary folder, a seed, optionally TLS.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

class Product_Server_Process {
 public:
  // Starts the program with these arguments after "--listen 127.0.0.1:0",
  // under a descriptor limit of `descriptors` (0: the test's own); port()
  // is 0 when it did not come up within the time-out.
  explicit Product_Server_Process(const std::vector<std::string>& args, int descriptors = 0);
  ~Product_Server_Process();
  Product_Server_Process(const Product_Server_Process&) = delete;
  Product_Server_Process& operator=(const Product_Server_Process&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // SIGTERM and reap; the exit status, or -1 when it had to be killed.
  int stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// A test CA and a server certificate signed by it, for `san` (e.g.
// "IP:127.0.0.1"), made with the openssl tool in `folder`. Files:
// ca.pem, server.pem, server.key. False when the tool failed.
bool make_test_certificates(const std::string& folder, const std::string& san);

}  // namespace test
