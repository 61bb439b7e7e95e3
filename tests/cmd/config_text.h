// A tape-server configuration loaded from text.
#pragma once

#include <fstream>
#include <string>

#include "ndmp/cmd/server_config.h"
#include "support/temp_dir.h"

namespace test {

// Writes `text` to a file of a fresh folder and loads it into `config`.
inline bool load_config_text(ndmp::Server_Config& config, const std::string& text) {
  Temp_Dir dir;
  std::ofstream(dir.file("c.json")) << text;
  return config.load(dir.file("c.json").c_str());
}

}  // namespace test
