// The NDMP module's instance: one, named "NDMP", always enabled, with no
// log-on of its own.
#ifndef NDMP_INSTANCE_NDMP_INSTANCE_HANDLER_H
#define NDMP_INSTANCE_NDMP_INSTANCE_HANDLER_H

#include "brt/exported_factory.h"
#include "platform/rpc/instance_handler.h"

class NDMP_Instance_Handler : public Instance_Handler {
 public:
  NDMP_Instance_Handler() : Instance_Handler("NDMP") {}

  int probe_instances(Instance_Map& instances) override;
  const std::string& get_state(const std::string& name, std::string& state) override;
  int logon(const std::string& name, const std::string& user, const std::string& password,
            const json_spirit::Object* options) override;
};

extern "C" {
Instance_Handler* _make_NDMP_Instance_Handler(brt::Object_Deleter* deleter);
void _gobble_NDMP_Instance_Handler(void* object);
}

#endif
