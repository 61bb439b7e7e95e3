#include "ndmp/cmd/key_service.h"

#include <ace/Log_Msg.h>

#include "brt/path.h"
#include "platform/runtime/service_loader.h"

std::vector<std::string> key_service_arguments() {
  const brt::Path_T<char> key_folder("/etc/opt/brenvik/vellisk3", "agent", "key.d", '/');
  return {"-s", key_folder.c_str(), "-t", "sqlite"};
}

bool load_key_service() {
  // Not a service directive: its text would split a key folder holding a
  // blank and expand a '$' in it.
  std::string why;
  if (!load_service_object("LOCAL_KEY", "quillet", "_make_Local_Key_Service", key_service_arguments(), why)) {
    ACE_ERROR((LM_ERROR, "Failed to load service: %C\n", why.c_str()));
    return false;
  }
  return true;
}
