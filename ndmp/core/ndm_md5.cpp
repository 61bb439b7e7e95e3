/*
 * Builds and checks the MD5 answer of NDMP authentication with OpenSSL: a random challenge is
 * drawn, the password-framed challenge is hashed, and a received digest is compared in constant
 * time. Buffers that held password bytes are wiped before return, and each failure leaves zeros in
 * the output buffer.
 */
#include "ndmp/core/ndm_md5.h"

#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

int ndm_md5_generate_challenge(char challenge[NDMP_MD5_CHALLENGE_LENGTH]) {
  // The library's generator reseeds in a forked child, so no two processes
  // of one parent hand out the same challenge.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(challenge), NDMP_MD5_CHALLENGE_LENGTH) == 1)
    return 0;
  // A failed draw leaves zeros, not partial bytes, in the caller's buffer.
  memset(challenge, 0, NDMP_MD5_CHALLENGE_LENGTH);
  return -1;
}

int ndm_md5_digest(const char challenge[NDMP_MD5_CHALLENGE_LENGTH], const char* clear_text_password,
                   char digest[NDMP_MD5_DIGEST_LENGTH]) {
  const char* pw = clear_text_password ? clear_text_password : "";
  // At most 32 bytes count, so the two password copies and the challenge never overlap.
  size_t len = strnlen(pw, NDMP_MD5_MAX_PASSWORD_LENGTH);
  unsigned char message[NDMP_MD5_MESSAGE_LENGTH] = {};
  memcpy(message, pw, len);
  memcpy(message + NDMP_MD5_MESSAGE_LENGTH - len, pw, len);
  // For a 10-byte password the message is: password at 0-9, zeros at 10-53, challenge at 54-117,
  // password at 118-127.
  memcpy(message + NDMP_MD5_CHALLENGE_LENGTH - len, challenge, NDMP_MD5_CHALLENGE_LENGTH);

  unsigned int out_len = 0;
  int ok = EVP_Digest(message, sizeof message, reinterpret_cast<unsigned char*>(digest), &out_len,
                      EVP_md5(), nullptr);
  OPENSSL_cleanse(message, sizeof message);
  if (ok == 1 && out_len == NDMP_MD5_DIGEST_LENGTH) return 0;
  memset(digest, 0, NDMP_MD5_DIGEST_LENGTH);
  return -1;
}

int ndm_md5_ok_digest(const char challenge[NDMP_MD5_CHALLENGE_LENGTH],
                      const char* clear_text_password, const char digest[NDMP_MD5_DIGEST_LENGTH]) {
  char expected[NDMP_MD5_DIGEST_LENGTH];
  // A digest that cannot be computed counts as a mismatch.
  if (ndm_md5_digest(challenge, clear_text_password, expected) != 0) return 0;
  int same = CRYPTO_memcmp(expected, digest, NDMP_MD5_DIGEST_LENGTH) == 0;
  OPENSSL_cleanse(expected, sizeof expected);
  return same;
}
