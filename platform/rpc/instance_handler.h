/*
 * The instance framework: an agent's handlers report the application
 * instances they can protect on the host, and their states.
 */
#ifndef PLATFORM_RPC_INSTANCE_HANDLER_H
#define PLATFORM_RPC_INSTANCE_HANDLER_H

#include <map>
#include <memory>
#include <string>

#include "platform/json_value/json_spirit_value.h"

struct Instance {
  std::string type;
  std::string name;
  std::string uuid;
  json_spirit::Object options;
  json_spirit::Object logon_options;
};

typedef std::map<std::string, std::shared_ptr<Instance>> Instance_Map;

class Instance_Handler {
 public:
  explicit Instance_Handler(const std::string& name) : name_(name) {}
  virtual ~Instance_Handler();

  virtual int init(int argc, char* argv[]);
  virtual int fini();

  // Adds or replaces the handler's instances in `instances`: 0 or -1.
  virtual int probe_instances(Instance_Map& instances) = 0;
  // Sets `state` to the state of instance `name` and returns it.
  virtual const std::string& get_state(const std::string& name, std::string& state) = 0;
  // The state of every instance in `instances`, by name.
  virtual int get_states(const Instance_Map& instances, std::map<std::string, std::string>& states);
  virtual int logon(const std::string& name, const std::string& user, const std::string& password,
                    const json_spirit::Object* options) = 0;
  virtual int logoff(const std::string& name);
  virtual int update_options(const std::string& name, const json_spirit::Object& options);

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

#endif
