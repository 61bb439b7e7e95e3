/*
 * Maps the NDMP authentication bodies of versions 2, 3 and 4 onto version-neutral values for a
 * test peer. Each public function switches on the version and passes the matching body, plus a
 * pointer to the member holding its union, to a template. The field copying is therefore written
 * once for all three layouts. An unknown version gives false, -1, or leaves the body untouched.
 */
#include "support/auth_bodies.h"

#include <cstring>

namespace test {

namespace {

// `arm` selects the union inside the auth data. Type 1 copies id and password, type 2 copies id
// and the digest. A null string pointer becomes an empty string, and other types leave the strings
// as they were.
template <typename Data, typename Arm>
void read_data(const Data& data, Arm Data::*arm, Client_Auth* out) {
  out->type = static_cast<int>(data.auth_type);
  const Arm& u = data.*arm;
  if (out->type == 1) {
    out->id = u.auth_text.auth_id ? u.auth_text.auth_id : "";
    out->password = u.auth_text.auth_password ? u.auth_text.auth_password : "";
  } else if (out->type == 2) {
    out->id = u.auth_md5.auth_id ? u.auth_md5.auth_id : "";
    // Takes the digest array's full size, zero bytes included, since the digest is binary rather
    // than text.
    out->digest.assign(u.auth_md5.auth_digest, sizeof u.auth_md5.auth_digest);
  }
}

template <typename Reply, typename Arm>
void fill_attr(Reply* reply, Arm decltype(Reply::server_attr)::*arm, int error, int type,
               const char* challenge) {
  reply->error = static_cast<decltype(reply->error)>(error);
  reply->server_attr.auth_type = static_cast<decltype(reply->server_attr.auth_type)>(type);
  // The challenge is read only for type 2, where it must point to 64 readable bytes; for other
  // types it may be null.
  if (type == 2) std::memcpy((reply->server_attr.*arm).challenge, challenge, 64);
}

}  // namespace

bool read_client_auth(const ndmp_msg_body& body, int version, Client_Auth* out) {
  switch (version) {
    case 2:
      read_data(body.ndmp2_connect_client_auth_request_body.auth_data,
                &ndmp2_auth_data::ndmp2_auth_data_u, out);
      return true;
    case 3:
      read_data(body.ndmp3_connect_client_auth_request_body.auth_data,
                &ndmp3_auth_data::ndmp3_auth_data_u, out);
      return true;
    case 4:
      read_data(body.ndmp4_connect_client_auth_request_body.auth_data,
                &ndmp4_auth_data::ndmp4_auth_data_u, out);
      return true;
  }
  return false;
}

int auth_attr_request_type(const ndmp_msg_body& body, int version) {
  switch (version) {
    case 2: return body.ndmp2_config_get_auth_attr_request_body.auth_type;
    case 3: return body.ndmp3_config_get_auth_attr_request_body.auth_type;
    case 4: return body.ndmp4_config_get_auth_attr_request_body.auth_type;
  }
  return -1;
}

void fill_auth_attr_reply(ndmp_msg_body* body, int version, int error, int type,
                          const char* challenge) {
  switch (version) {
    case 2:
      fill_attr(&body->ndmp2_config_get_auth_attr_reply_body, &ndmp2_auth_attr::ndmp2_auth_attr_u,
                error, type, challenge);
      break;
    case 3:
      fill_attr(&body->ndmp3_config_get_auth_attr_reply_body, &ndmp3_auth_attr::ndmp3_auth_attr_u,
                error, type, challenge);
      break;
    case 4:
      fill_attr(&body->ndmp4_config_get_auth_attr_reply_body, &ndmp4_auth_attr::ndmp4_auth_attr_u,
                error, type, challenge);
      break;
  }
}

}  // namespace test
