// Handlers of connection set-up, authentication and configuration
// questions.
#include <string.h>

#include "brt/check_macros.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/core/ndmchan.h"

// Handles the connect and config requests of a served session: each reads the version 9 request
// body in xa and fills the reply, or raises an error through ndma_dispatch_raise_error.
// CONNECT_OPEN fixes the protocol version once, for both the connection and the tape agent, and
// marks the session's connection open. Client auth sets the session's authorized flag only after a
// text password or an MD5 digest is accepted, and the MD5 path is refused unless the session holds
// a valid challenge; the get-auth-attr request for MD5 hands a challenge out. The config handlers
// refresh the session's config info before answering.
void connect_open_common(struct ndm_session *sess, struct ndmconn *conn, int version) {
  sess->tape_acb.set_protocol_version(version);
  conn->protocol_version = static_cast<char>(version);
  sess->conn_open = 1;
}

int ndmp_sxa_connect_open(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  unsigned version = xa->request.body.ndmp9_connect_open_request_body.protocol_version;
  // A repeated open is accepted only with the version already fixed: open 3 after 4 raises
  // ILLEGAL_ARGS, open 4 again returns 0 and changes nothing. The stored version is a char, read
  // through unsigned char so it never compares as a negative value.
  if (sess->conn_open) {
    if (version != (unsigned)(unsigned char)conn->protocol_version)
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR,
                                       "too late to change version");
    return 0;
  }
  // Only versions 2, 3 and 4 are served; anything else leaves the connection unopened.
  if (version < 2 || version > 4)
    return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR,
                                     "unsupported protocol version");
  connect_open_common(sess, conn, (int)version);
  return 0;
}

int ndmp_sxa_connect_client_auth(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                 struct ndmconn *conn) {
  ndmp9_auth_data *auth = &xa->request.body.ndmp9_connect_client_auth_request_body.auth_data;
  switch (auth->auth_type) {
    case NDMP9_AUTH_TEXT: {
      ndmp9_auth_text *text = &auth->ndmp9_auth_data_u.auth_text;
      if (!ndmos_ok_name_password(sess, text->auth_id, text->auth_password))
        return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_NOT_AUTHORIZED_ERR,
                                         "password not OK");
      break;
    }
    case NDMP9_AUTH_MD5: {
      ndmp9_auth_md5 *md5 = &auth->ndmp9_auth_data_u.auth_md5;
      // Without a valid challenge the digest is not even checked: NOT_AUTHORIZED.
      if (!sess->md5_challenge_valid)
        return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_NOT_AUTHORIZED_ERR, "no challenge");
      if (!ndmos_ok_name_md5_digest(sess, md5->auth_id, md5->auth_digest))
        return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_NOT_AUTHORIZED_ERR,
                                         "digest not OK");
      break;
    }
    default:
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "auth_type");
  }
  // Reached only after one of the two checks passed; an unknown auth type never sets the flag.
  sess->conn_authorized = 1;
  return 0;
}

int ndmp_sxa_connect_close(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  // CLOSE gets no reply; the session's connect status is cleared and the channel marked at end of
  // file.
  xa->reply.flags |= NDMNMB_FLAG_NO_SEND;
  sess->connect_status = 0;
  ndmchan_set_eof(&conn->chan);
  return 0;
}

// Server authentication is not served: every request gets -1.
int ndmp_sxa_connect_server_auth(struct ndm_session *, struct ndmp_xa_buf *, struct ndmconn *) {
  return -1;
}

int ndmp_sxa_config_get_info(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *) {
  ndmos_sync_config_info(sess);
  // When the system reported none, TCP is the only connection type and text and MD5 the auth
  // types; the masks are bits indexed by the enum values.
  if (sess->config_info.conntypes == 0) sess->config_info.conntypes = 1u << NDMP9_ADDR_TCP;
  if (sess->config_info.authtypes == 0)
    sess->config_info.authtypes = (1u << NDMP9_AUTH_TEXT) | (1u << NDMP9_AUTH_MD5);
  xa->reply.body.ndmp9_config_get_host_info_reply_body.config_info = sess->config_info;
  // The strings are the session's, kept in static storage.
  xa->reply.flags |= NDMNMB_FLAG_NO_FREE;
  return 0;
}

int ndmp_sxa_config_get_auth_attr(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                  struct ndmconn *conn) {
  ndmp9_auth_type type = xa->request.body.ndmp9_config_get_auth_attr_request_body.auth_type;
  ndmp9_auth_attr *attr = &xa->reply.body.ndmp9_config_get_auth_attr_reply_body.server_attr;
  switch (type) {
    case NDMP9_AUTH_MD5:
      // The reply's fixed-size challenge field is filled from the session's challenge; NONE and
      // TEXT need no attributes, and every accepted reply echoes the asked type.
      ndmos_get_md5_challenge(sess);
      memcpy(attr->ndmp9_auth_attr_u.challenge, sess->md5_challenge,
             sizeof attr->ndmp9_auth_attr_u.challenge);
      break;
    case NDMP9_AUTH_NONE:
    case NDMP9_AUTH_TEXT:
      break;
    default:
      return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "auth_type");
  }
  attr->auth_type = type;
  return 0;
}

int ndmp2_sxa_config_get_butype_attr(struct ndm_session *sess, struct ndmp_xa_buf *xa,
                                     struct ndmconn *conn) {
  // Only a version 2 request carries a butype name; any other version fails the check and returns
  // -1.
  if (BRT_CHECK_FAILED_IF(xa->request.protocol_version, !=, NDMP2VER)) return -1;
  const char *wanted = xa->request.body.ndmp2_config_get_butype_attr_request_body.name;
  ndmos_sync_config_info(sess);
  const ndmp9_config_info *info = &sess->config_info;
  // A null name or an entry without a name matches nothing; the first entry with an equal name
  // gives its version 2 attributes, and no match raises ILLEGAL_ARGS.
  for (u_int i = 0; wanted && i < info->butype_info.butype_info_len; i++) {
    const ndmp9_butype_info *butype = &info->butype_info.butype_info_val[i];
    if (butype->butype_name && strcmp(butype->butype_name, wanted) == 0) {
      xa->reply.body.ndmp2_config_get_butype_attr_reply_body.attrs = butype->v2attr.value;
      return 0;
    }
  }
  return ndma_dispatch_raise_error(sess, xa, conn, NDMP9_ILLEGAL_ARGS_ERR, "butype");
}
