/*
 * MD5 challenge and digest of NDMP authentication: the server hands out a
 * random challenge, the client answers with the digest of the challenge
 * framed by its password.
 */
#ifndef NDM_MD5_H
#define NDM_MD5_H

enum {
  NDMP_MD5_CHALLENGE_LENGTH = 64,
  NDMP_MD5_DIGEST_LENGTH = 16,
  NDMP_MD5_MESSAGE_LENGTH = 128,
  NDMP_MD5_MAX_PASSWORD_LENGTH = 32 /* longer passwords are cut */
};

/* Fresh unpredictable bytes for every call, in every process. 0, or -1
 * when the random generator fails. */
int ndm_md5_generate_challenge(char challenge[NDMP_MD5_CHALLENGE_LENGTH]);

/* MD5 of password, zeros, challenge, password (128 bytes). 0, or -1 when
 * MD5 is not available. */
int ndm_md5_digest(const char challenge[NDMP_MD5_CHALLENGE_LENGTH], const char *clear_text_password,
                   char digest[NDMP_MD5_DIGEST_LENGTH]);

/* 1 when `digest` answers `challenge` for the password, else 0. */
int ndm_md5_ok_digest(const char challenge[NDMP_MD5_CHALLENGE_LENGTH],
                      const char *clear_text_password, const char digest[NDMP_MD5_DIGEST_LENGTH]);

#endif
