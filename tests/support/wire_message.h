// Whole NDMP messages as they travel: one record (mark, header, and the body
// when the header error is 0), coded through the message tables.
#pragma once

#include <optional>
#include <string>

#include "ndmp/core/ndmp_msg_buf.h"

namespace test {

std::optional<std::string> encode_message(ndmp_msg_buf* msg);

// Decodes one record into `msg`, whose protocol_version picks the table.
bool decode_message(const std::string& record, ndmp_msg_buf* msg);

}  // namespace test
