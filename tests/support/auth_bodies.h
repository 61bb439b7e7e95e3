// The authentication bodies of versions 2, 3 and 4 as a test peer reads
// and writes them, whatever the version.
#pragma once

#include <string>

#include "ndmp/core/ndmp_msg_buf.h"

namespace test {

struct Client_Auth {
  int type = -1;        // 0 none, 1 text, 2 MD5
  std::string id;
  std::string password;  // text
  std::string digest;    // MD5, 16 bytes
};

// CONNECT_CLIENT_AUTH request; false for another version.
bool read_client_auth(const ndmp_msg_body& body, int version, Client_Auth* out);

// The type a CONFIG_GET_AUTH_ATTR request asks for, or -1.
int auth_attr_request_type(const ndmp_msg_body& body, int version);

// CONFIG_GET_AUTH_ATTR reply: error, type and, for MD5, the 64-byte challenge.
void fill_auth_attr_reply(ndmp_msg_body* body, int version, int error, int type,
                          const char* challenge);

}  // namespace test
