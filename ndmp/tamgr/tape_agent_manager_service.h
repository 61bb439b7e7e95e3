// The tape agent manager as a service object of the host process, made by
// the exported factory _make_Tape_Agent_Manager_Service.
#ifndef NDMP_TAMGR_TAPE_AGENT_MANAGER_SERVICE_H
#define NDMP_TAMGR_TAPE_AGENT_MANAGER_SERVICE_H

#include <ace/Service_Object.h>

class Tape_Agent_Manager_Service : public ACE_Service_Object {
 public:
  ~Tape_Agent_Manager_Service() override = default;
  // Reads the options, starts tapesrvd and waits until it listens; 0, or
  // -1 when it did not start (then nothing of it is left running).
  int init(int argc, ACE_TCHAR** argv) override;
  // Ends tapesrvd and the manager; 0.
  int fini() override;
};

extern "C" Tape_Agent_Manager_Service* _make_Tape_Agent_Manager_Service(void (**deleter)(void*));
extern "C" void _gobble_Tape_Agent_Manager_Service(void* object);

#endif
