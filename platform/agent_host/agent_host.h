/*
 * What the agent host makes of its agent library: the service objects,
 * job creators and instance handlers that the library's factories give,
 * and the JSON-RPC methods of its query handlers. start() makes and
 * initialises them in order; stop() ends them in reverse and gives each
 * object back through the library's own deleter.
 */
#ifndef PLATFORM_AGENT_HOST_AGENT_HOST_H
#define PLATFORM_AGENT_HOST_AGENT_HOST_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/agent_host/host_config.h"

class ACE_Service_Object;
class Instance_Handler;
class JSON_RPC_Endpoint;
class Job_Creator;

class Agent_Host {
 public:
  explicit Agent_Host(const Host_Config& config);
  ~Agent_Host();  // stop()
  Agent_Host(const Agent_Host&) = delete;
  Agent_Host& operator=(const Agent_Host&) = delete;

  // False with `error` set; what had started is stopped again.
  bool start(std::string* error);
  void stop();

  // The JSON-RPC port, or -1 when there is no endpoint.
  int rpc_port() const { return rpc_port_; }
  // "name state" of every instance the handlers reported.
  const std::vector<std::string>& instances() const { return instances_; }

 private:
  typedef void (*Deleter)(void*);
  template <typename T>
  struct Made {
    std::string name;
    T* object = nullptr;
    void* raw = nullptr;  // as the factory made it: what its deleter takes
    Deleter deleter = nullptr;
  };

  // "FILE, line N: " of a factory's directive.
  std::string where(const Host_Factory& f) const;
  template <typename T>
  bool make(const Host_Factory& f, Made<T>& made, std::string* error);
  bool start_services(std::string* error);
  bool start_job_creators(std::string* error);
  bool start_instances(std::string* error);
  bool start_rpc(std::string* error);

  Host_Config config_;
  void* library_ = nullptr;
  std::vector<Made<ACE_Service_Object>> services_;
  std::vector<Made<Job_Creator>> job_creators_;
  std::vector<Made<Instance_Handler>> instance_handlers_;
  std::vector<std::string> instances_;
  std::unique_ptr<JSON_RPC_Endpoint> endpoint_;
  std::thread rpc_thread_;
  int rpc_port_ = -1;
};

#endif
