// A small NDMP data service of our own, standing in for a NAS filer: it
// greets with the highest version it is set to offer, opens versions 2, 3
// and 4, authenticates by text, MD5 or none, answers the configuration
// questions from its description and records every request it receives.
// One thread serves every connection on 127.0.0.1; every wait has a limit.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test {

using Env_Pairs = std::vector<std::pair<std::string, std::string>>;

struct Data_Service_Fs {
  std::string logical_device;
  std::string physical_device;
  std::string type;
  std::string status;
  uint64_t total_size = 0;
  uint64_t used_size = 0;
  uint64_t avail_size = 0;
  uint64_t total_inodes = 0;
  uint64_t used_inodes = 0;
  // Counts marked invalid (version 3) or unsupported (version 4): 0x01 total
  // size, 0x02 used size, 0x04 available size, 0x08 total and 0x10 used inodes.
  unsigned long invalid = 0;
  Env_Pairs env;  // sent in this order, duplicates included
};

struct Data_Service_Butype {
  std::string name;
  unsigned long attrs = 0;  // sent as they are, whatever the version
  Env_Pairs default_env;
};

enum class Data_Service_Silence {
  NONE,
  AT_ACCEPT,   // takes the connection and never sends a byte
  AFTER_AUTH   // greets, opens and authenticates, then answers nothing
};

// Authentication types on the wire.
enum { WIRE_AUTH_NONE = 0, WIRE_AUTH_TEXT = 1, WIRE_AUTH_MD5 = 2 };

struct Data_Service_Config {
  int port = 0;  // 0: an ephemeral port
  int highest_version = 4;
  std::string account = "ndmp";
  std::string password = "secret";
  std::vector<int> auth_types = {WIRE_AUTH_TEXT, WIRE_AUTH_MD5};  // accepted and offered
  std::string hostname = "filer1";
  std::string os_type = "FilerOS";
  std::string os_vers = "9.1";
  std::string hostid = "f1le0001";
  std::string vendor = "Test Vendor";
  std::string product = "Test Filer";
  std::string revision = "1.0";
  std::vector<int> addr_types = {0, 1};  // connection types offered
  std::vector<Data_Service_Fs> file_systems;
  std::vector<Data_Service_Butype> backup_types;
  Data_Service_Silence silence = Data_Service_Silence::NONE;
};

// One request as the service received it.
struct Data_Service_Request {
  int connection = 0;  // 1 for the first connection accepted
  int version = 0;     // of the connection; 0 before CONNECT_OPEN
  int message = 0;
  int auth_type = -1;  // the type a CONNECT_CLIENT_AUTH used or CONFIG_GET_AUTH_ATTR asked for
  std::string auth_id;
  std::string auth_password;  // text authentication
};

struct Data_Service_Session;

class Ndmp_Data_Service {
 public:
  explicit Ndmp_Data_Service(Data_Service_Config config);
  ~Ndmp_Data_Service();
  Ndmp_Data_Service(const Ndmp_Data_Service&) = delete;
  Ndmp_Data_Service& operator=(const Ndmp_Data_Service&) = delete;

  // Listens and starts serving; false when the socket cannot be set up.
  bool start();
  // Ends every connection and the thread; waits for it.
  void stop();

  int port() const { return port_; }
  const Data_Service_Config& config() const { return config_; }

  std::vector<Data_Service_Request> requests() const;
  // The messages received, in order.
  std::vector<int> messages() const;
  int connections_accepted() const;
  // Waits until `n` connections have ended; false on time-out.
  bool wait_for_ended(int n, int timeout_ms) const;

  // For the handlers, on the service's thread.
  void record(const Data_Service_Request& request);

 private:
  void run();
  void accept_connection();
  void end_session(std::unique_ptr<Data_Service_Session>& session);

  const Data_Service_Config config_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::vector<std::unique_ptr<Data_Service_Session>> sessions_;  // the thread's own

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Data_Service_Request> requests_;
  int accepted_ = 0;
  int ended_ = 0;
};

}  // namespace test
