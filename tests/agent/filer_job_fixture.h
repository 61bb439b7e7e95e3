// Backups and recovers from end to end: the control agent drives our test
// filer and a tape server forked from the real daemon loop on port 10000
// inside a private network namespace; images land in a folder pool.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "forked_tape_server.h"
#include "ndmp/agent/ndmagents.h"
#include "support/ndmp_data_service.h"

namespace test {

class Filer_Job_Test : public Forked_Tape_Server_Test {
 protected:
  // Starts the daemon; description_ is that of the image "image".
  void SetUp() override;

  // The tape description of the image `name` in the pool's "sub" folder,
  // written under the temporary folder; its path.
  std::string description(const std::string& name) const;

  // Runs one operation against `filer` on the tape of `tape_description` (the
  // fixture's own when empty), with FILESYSTEM /vol/a and `env` in its
  // environment; the control agent's result.
  int run(int operation, int version, uint32_t record_size, Ndmp_Data_Service& filer,
          const std::string& tape_description = "", const ndm_env_table& env = {});

  // The control agent's log of the last run.
  std::string log_text() const;
  // The requests the control agent sent in the last run, in order, by name
  // without their version prefix.
  const std::vector<std::string>& sent() const;

  std::string description_;
  char bu_type_[5] = "dump";
  std::unique_ptr<agent_test::Session_Log> log_;
};

}  // namespace test
