#include "ndmp/tamgr/tape_agent_manager_service.h"

#include "brt/exported_factory.h"
#include "ndmp/tamgr/tape_agent_manager.h"

namespace {
// How long a starting tapesrvd may take to listen on its port.
const int LISTEN_WAIT_SECONDS = 30;
}  // namespace

int Tape_Agent_Manager_Service::init(int argc, ACE_TCHAR** argv) {
  Tape_Agent_Manager* manager = Tape_Agent_Manager::instance();
  // Started means serving: a server that cannot bind its port has not
  // started, and the host must not say it is ready. Restarting begins
  // once it serves, so a failed start is not restarted behind our back.
  if (manager->init(argc, argv) && manager->start(false) &&
      manager->wait_listening(ACE_Time_Value(LISTEN_WAIT_SECONDS)) && manager->start(true))
    return 0;
  // A service whose init failed gets no fini: end its child and timer here.
  manager->fini();
  Tape_Agent_Manager::close_instance();
  return -1;
}

int Tape_Agent_Manager_Service::fini() {
  Tape_Agent_Manager::instance()->fini();
  Tape_Agent_Manager::close_instance();
  return 0;
}

BRT_EXPORTED_FACTORY(Tape_Agent_Manager_Service, Tape_Agent_Manager_Service, Tape_Agent_Manager_Service)
