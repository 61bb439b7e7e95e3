#include "ndmp/tamgr/tape_agent_manager_service.h"

#include "brt/exported_factory.h"
#include "ndmp/tamgr/tape_agent_manager.h"

int Tape_Agent_Manager_Service::init(int argc, ACE_TCHAR** argv) {
  Tape_Agent_Manager* manager = Tape_Agent_Manager::instance();
  if (!manager->init(argc, argv)) return -1;
  return manager->start(true) ? 0 : -1;
}

int Tape_Agent_Manager_Service::fini() {
  Tape_Agent_Manager::instance()->fini();
  Tape_Agent_Manager::close_instance();
  return 0;
}

BRT_EXPORTED_FACTORY(Tape_Agent_Manager_Service, Tape_Agent_Manager_Service, Tape_Agent_Manager_Service)
