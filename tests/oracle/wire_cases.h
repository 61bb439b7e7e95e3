// The messages the tshark check sends, with the body fields the dissector
// must show for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ndmp/core/ndmp_msg_buf.h"

namespace oracle {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Wire_Case {
  int version;  // the table that codes the body
  ndmp0_header_message_type type;
  int message;
  int error;  // header error
  void (*fill)(ndmp_msg_body*);
  Fields fields;
};

// One list per connection; each opens with CONNECT_OPEN, from which the
// dissector learns the conversation's version.
std::vector<std::vector<Wire_Case>> wire_conversations();

}  // namespace oracle
