/*
 * What a session needs from its host: the configuration information, the
 * tape server's fixed account, MD5 challenges and socket conditioning.
 */
#ifndef NDMP_AGENT_NDMOS_LINUX_H
#define NDMP_AGENT_NDMOS_LINUX_H

#include "ndmp/agent/ndmagents.h"

/* The tape server's account: the same word as user name and password. */
extern const char NDMOS_ACCOUNT_WORD[];

void ndmos_sync_config_info(struct ndm_session *sess);
/* 1 when accepted, else 0. */
int ndmos_ok_name_password(struct ndm_session *sess, char *name, char *pass);
/* A new challenge in sess->md5_challenge; 0. When the random generator
 * fails no challenge is valid, so MD5 authentication is refused. */
int ndmos_get_md5_challenge(struct ndm_session *sess);
/* 1 when accepted, else 0; `digest` holds 16 bytes. */
int ndmos_ok_name_md5_digest(struct ndm_session *sess, char *name, char *digest);
/* The result of setsockopt(SO_REUSEADDR). */
int ndmos_condition_listen_socket(int fd);
/* Non-blocking; SIGPIPE ignored so that a write to a closed stream fails. */
void ndmos_condition_image_stream_socket(int fd);

#endif
