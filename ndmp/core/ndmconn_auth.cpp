// The client's authentication: clear text, MD5 challenge and digest, or
// "none", built in the connection's version.
#include <string.h>

#include <openssl/crypto.h>

#include "ndmp/core/ndm_md5.h"
#include "ndmp/core/ndmconn_internal.h"

namespace {

// Authentication requests exist only in versions 2 to 4. A connection that has not opened yet, and
// so is still at version 0, fails here before any message is built.
bool version_can_auth(const ndmconn* conn) {
  return conn->protocol_version >= 2 && conn->protocol_version <= 4;
}

// Zeroes the connection's shared exchange buffer, so nothing from an earlier request or reply
// survives. For AUTH_NONE this leaves the union arm all zero. The caller must free the reply after
// the call.
ndmp_xa_buf* start_request(ndmconn* conn, ndmp9_message message) {
  ndmp_xa_buf* xa = &conn->call_xa_buf;
  memset(xa, 0, sizeof *xa);
  xa->request.protocol_version = static_cast<unsigned char>(conn->protocol_version);
  xa->request.header.message = static_cast<ndmp0_message>(message);
  return xa;
}

// Versions 2, 3 and 4 spell the authentication bodies alike, with the same
// type numbers; only the name of the union arm differs.
template <typename Auth_Data, typename Arm>
void fill_auth_data(Auth_Data* data, Arm Auth_Data::*arm, ndmp9_auth_type type, const char* id,
                    const char* password, const char* digest) {
  data->auth_type = static_cast<decltype(data->auth_type)>(type);
  // `arm` is the pointer to the version's union member, which is how one body of code fills all
  // three versions.
  Arm& u = data->*arm;
  // The encoder only reads these strings.
  if (type == NDMP9_AUTH_TEXT) {
    u.auth_text.auth_id = const_cast<char*>(id);
    u.auth_text.auth_password = const_cast<char*>(password);
  } else if (type == NDMP9_AUTH_MD5) {
    u.auth_md5.auth_id = const_cast<char*>(id);
    // Copies a fixed NDMP_MD5_DIGEST_LENGTH bytes, so `digest` must hold at least that many.
    memcpy(u.auth_md5.auth_digest, digest, NDMP_MD5_DIGEST_LENGTH);
  }
}

template <typename Auth_Attr, typename Arm>
bool md5_challenge(const Auth_Attr& attr, Arm Auth_Attr::*arm, char* challenge) {
  // Fails when the server offers another type than MD5. In that case `challenge` is left
  // untouched.
  if (attr.auth_type != static_cast<decltype(attr.auth_type)>(NDMP9_AUTH_MD5)) return false;
  memcpy(challenge, (attr.*arm).challenge, NDMP_MD5_CHALLENGE_LENGTH);
  return true;
}

// CONNECT_CLIENT_AUTH; the request keeps no credentials afterwards.
int client_auth(ndmconn* conn, ndmp9_auth_type type, const char* id, const char* password,
                const char* digest, const char* failed) {
  ndmp_xa_buf* xa = start_request(conn, NDMP9_CONNECT_CLIENT_AUTH);
  ndmp_msg_body& body = xa->request.body;
  // Any other version leaves the body zeroed. The public entry points check version_can_auth
  // first, so that case is not reached from them.
  switch (conn->protocol_version) {
    case 2:
      fill_auth_data(&body.ndmp2_connect_client_auth_request_body.auth_data,
                     &ndmp2_auth_data::ndmp2_auth_data_u, type, id, password, digest);
      break;
    case 3:
      fill_auth_data(&body.ndmp3_connect_client_auth_request_body.auth_data,
                     &ndmp3_auth_data::ndmp3_auth_data_u, type, id, password, digest);
      break;
    case 4:
      fill_auth_data(&body.ndmp4_connect_client_auth_request_body.auth_data,
                     &ndmp4_auth_data::ndmp4_auth_data_u, type, id, password, digest);
      break;
  }
  // Goes through the connection's call hook, which the session layer may have replaced.
  int rc = (*conn->call)(conn, xa);
  // The reply is freed whatever the outcome; only the return code reaches the caller.
  ndmnmb_free(&xa->reply);
  // Wipes the request body, which holds the copied digest and the pointers to the caller's id and
  // password. The caller's strings themselves are left as they are.
  OPENSSL_cleanse(&body, sizeof body);
  // Every non-zero result (-1, -2 or 1) becomes the same failure text.
  return rc == 0 ? 0 : ndmconn_set_err_msg(conn, failed);
}

// CONFIG_GET_AUTH_ATTR for MD5: the server's challenge.
int get_md5_challenge(ndmconn* conn, char* challenge) {
  ndmp_xa_buf* xa = start_request(conn, NDMP9_CONFIG_GET_AUTH_ATTR);
  ndmp_msg_body& req = xa->request.body;
  switch (conn->protocol_version) {
    case 2: req.ndmp2_config_get_auth_attr_request_body.auth_type = NDMP2_AUTH_MD5; break;
    case 3: req.ndmp3_config_get_auth_attr_request_body.auth_type = NDMP3_AUTH_MD5; break;
    case 4: req.ndmp4_config_get_auth_attr_request_body.auth_type = NDMP4_AUTH_MD5; break;
  }
  // A failed call may still have left a decoded reply, which is freed before returning.
  if ((*conn->call)(conn, xa) != 0) {
    ndmnmb_free(&xa->reply);
    return ndmconn_set_err_msg(conn, "connect-auth-md5-attr-failed");
  }
  const ndmp_msg_body& rep = xa->reply.body;
  // Stays false for a version outside 2 to 4, which is reported as a type botch.
  bool md5 = false;
  switch (conn->protocol_version) {
    case 2:
      md5 = md5_challenge(rep.ndmp2_config_get_auth_attr_reply_body.server_attr,
                          &ndmp2_auth_attr::ndmp2_auth_attr_u, challenge);
      break;
    case 3:
      md5 = md5_challenge(rep.ndmp3_config_get_auth_attr_reply_body.server_attr,
                          &ndmp3_auth_attr::ndmp3_auth_attr_u, challenge);
      break;
    case 4:
      md5 = md5_challenge(rep.ndmp4_config_get_auth_attr_reply_body.server_attr,
                          &ndmp4_auth_attr::ndmp4_auth_attr_u, challenge);
      break;
  }
  ndmnmb_free(&xa->reply);
  return md5 ? 0 : ndmconn_set_err_msg(conn, "connect-auth-md5-attr-type-botch");
}

}  // namespace

int ndmconn_auth_agent(ndmconn* conn, ndmagent* agent) {
  // A resident agent runs in this process, so there is nothing to authenticate.
  if (conn->conn_type == NDMCONN_TYPE_RESIDENT) return 0;
  // Copies the fields into NUL-terminated buffers, since a field may fill its whole array.
  ndmagent_text<sizeof agent->account> account(agent->account);
  ndmagent_text<sizeof agent->password> password(agent->password);
  int rc;
  switch (agent->auth_type) {
    case 'm': rc = ndmconn_auth_md5(conn, account.s, password.s); break;
    case 'n': rc = ndmconn_auth_none(conn); break;
    case 't': rc = ndmconn_auth_text(conn, account.s, password.s); break;
    // 'v' skips the exchange entirely and counts as success.
    case 'v': rc = 0; break;
    default: rc = ndmconn_set_err_msg(conn, "connect-auth-unknown"); break;
  }
  // Only the password copy is wiped, on every path including an unknown type.
  OPENSSL_cleanse(password.s, sizeof password.s);
  return rc;
}

int ndmconn_auth_none(ndmconn* conn) {
  if (!version_can_auth(conn)) return ndmconn_set_err_msg(conn, "connect-auth-none-vers-botch");
  return client_auth(conn, NDMP9_AUTH_NONE, nullptr, nullptr, nullptr,
                     "connect-auth-none-failed");
}

int ndmconn_auth_text(ndmconn* conn, const char* id, const char* pw) {
  if (!version_can_auth(conn)) return ndmconn_set_err_msg(conn, "connect-auth-text-vers-botch");
  return client_auth(conn, NDMP9_AUTH_TEXT, id, pw, nullptr, "connect-auth-text-failed");
}

int ndmconn_auth_md5(ndmconn* conn, const char* id, const char* pw) {
  if (!version_can_auth(conn)) return ndmconn_set_err_msg(conn, "connect-auth-md5-vers-botch");
  char challenge[NDMP_MD5_CHALLENGE_LENGTH];
  // get_md5_challenge has already set its own error message.
  if (get_md5_challenge(conn, challenge) != 0) return -1;
  char digest[NDMP_MD5_DIGEST_LENGTH];
  // Only the id and the digest of the challenge with the password are sent; the password itself
  // never goes out.
  int rc = ndm_md5_digest(challenge, pw, digest) == 0
               ? client_auth(conn, NDMP9_AUTH_MD5, id, nullptr, digest, "connect-auth-md5-failed")
               : ndmconn_set_err_msg(conn, "connect-auth-md5-failed");
  // The local digest is wiped whether the digest or the call succeeded or not.
  OPENSSL_cleanse(digest, sizeof digest);
  return rc;
}
