#include "ndmp/cmd/key_service.h"

#include <ace/Log_Msg.h>
#include <ace/Service_Config.h>

#include "brt/path.h"
#include "brt/snprintf_t.h"

std::string key_service_directive() {
  const brt::Path_T<char> key_folder("/etc/opt/brenvik/vellisk3", "agent", "key.d", '/');
  const snprintf_t<4096> directive(
      "dynamic LOCAL_KEY Service_Object* quillet:_make_Local_Key_Service()\"dummy -s %s -t "
      "sqlite\"",
      key_folder.c_str());
  return directive.c_str();
}

bool load_key_service() {
  if (ACE_Service_Config::process_directive(key_service_directive().c_str()) != 0) {
    ACE_ERROR((LM_ERROR, "Failed to load service\n"));
    return false;
  }
  return true;
}
