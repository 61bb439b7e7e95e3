// Arbitrary bytes as a tape-device description file: the open is refused
// for the description (illegal arguments) or for the pool the description
// names (no device), never a crash, a hang or another answer.
#include <ace/Log_Msg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ndmp/agent/tape_agent.h"

namespace {

bool no_pool(const ndmp::Tape_Agent::Param&, const std::string&, const std::string&, Pool_Info&, bool, uint32_t) {
  return false;
}

char root[] = "/tmp/tape-description-fuzz-XXXXXX";

void remove_root() { std::filesystem::remove_all(root); }

// The product's folders under a fresh root, removed at exit; the path of
// the description.
std::string description_path() {
  if (!mkdtemp(root)) abort();
  atexit(remove_root);
  setenv("VELLISK3_ROOT", root, 1);
  setenv("COMPONENT", "agent", 1);
  std::string dir = root;
  for (const char* part : {"/var", "/opt", "/brenvik", "/vellisk3", "/agent", "/tmp"}) {
    dir += part;
    mkdir(dir.c_str(), 0700);
  }
  return dir + "/tape.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = description_path();
  static ndmp::Tape_Agent::Param param;
  static ndmp::Tape_Agent* tape = [] {
    ACE_LOG_MSG->priority_mask(0, ACE_Log_Msg::PROCESS);
    param.pool_lookup = no_pool;
    ndmp::Tape_Agent* t = new ndmp::Tape_Agent;
    t->set_param(&param);
    return t;
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  const int mode = size > 0 && (data[0] & 1) ? Client_IO_Base::OPEN_READ : Client_IO_Base::OPEN_WRITE;
  const ndmp9_error error = tape->tape_open(path.c_str(), mode);
  if (error != NDMP9_ILLEGAL_ARGS_ERR && error != NDMP9_NO_DEVICE_ERR) abort();
  return 0;
}
