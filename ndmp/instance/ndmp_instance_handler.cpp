/*
 * Reports one proxy instance of type "ndmp" named "NDMP", whose state is always "enabled" and
 * whose log-on succeeds for any name, user and password. The factory macro exports the handler
 * through the C functions its header declares.
 */
#include "ndmp/instance/ndmp_instance_handler.h"

#include <memory>

int NDMP_Instance_Handler::probe_instances(Instance_Map& instances) {
  auto instance = std::make_shared<Instance>();
  instance->type = "ndmp";
  instance->name = "NDMP";
  instance->options["is_proxy"] = true;
  instances["NDMP"] = std::move(instance);
  return 0;
}

const std::string& NDMP_Instance_Handler::get_state(const std::string&, std::string& state) {
  state = "enabled";
  return state;
}

int NDMP_Instance_Handler::logon(const std::string&, const std::string&, const std::string&,
                                 const json_spirit::Object*) {
  return 0;
}

BRT_EXPORTED_FACTORY(NDMP_Instance_Handler, Instance_Handler, NDMP_Instance_Handler)
