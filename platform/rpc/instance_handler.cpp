/*
 * Defaults for instance handlers: the lifecycle, logoff and option hooks do nothing and succeed,
 * and states are gathered one instance at a time.
 */
#include "platform/rpc/instance_handler.h"

Instance_Handler::~Instance_Handler() {}

int Instance_Handler::init(int, char*[]) { return 0; }

int Instance_Handler::fini() { return 0; }

int Instance_Handler::get_states(const Instance_Map& instances, std::map<std::string, std::string>& states) {
  for (const auto& entry : instances) {
    std::string state;
    // Each state is copied into the map before the local buffer goes away.
    states[entry.first] = get_state(entry.first, state);
  }
  return 0;
}

int Instance_Handler::logoff(const std::string&) { return 0; }

int Instance_Handler::update_options(const std::string&, const json_spirit::Object&) { return 0; }
