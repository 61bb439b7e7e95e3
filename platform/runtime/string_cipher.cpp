/*
 * Seals a string with AES-256-GCM and writes nonce, cipher text and tag as one base64 text. The
 * key is the SHA-256 of a fixed label followed by the caller's key bytes. encrypt_string draws a
 * fresh random 12-byte nonce on each call, so the same plain text comes out different every time.
 * decrypt_string splits the decoded bytes at the same offsets and checks the 16-byte tag before it
 * gives anything back. The derived key is wiped when it goes out of scope, and a partly filled
 * buffer is wiped on each failure path.
 */
#include "platform/runtime/string_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>

#include "platform/runtime/base64_text.h"

// Layout of the deciphered base64 bytes: nonce, cipher text, tag.
namespace {

const size_t NONCE_LENGTH = 12;
const size_t TAG_LENGTH = 16;
const size_t KEY_BYTES = 32;

// Ties the derived key to this use, so that the same key string used for
// something else never gives the same key.
const char key_label[] = "stored-secret-v1:";

struct Ctx_Free {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx_Ptr = std::unique_ptr<EVP_CIPHER_CTX, Ctx_Free>;

// Key bytes that wipe themselves.
struct Derived_Key {
  unsigned char bytes[KEY_BYTES] = {};
  bool ok = false;
  // Hashes the label, then the key bytes. ok is true only when every step succeeds and the digest
  // is exactly 32 bytes, the AES-256 key length.
  Derived_Key(const char* key, size_t key_length) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned int length = 0;
    // A zero key_length skips the second update, so `key` may then be null.
    ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(md, key_label, sizeof key_label - 1) == 1 &&
         (key_length == 0 || EVP_DigestUpdate(md, key, key_length) == 1) &&
         EVP_DigestFinal_ex(md, bytes, &length) == 1 && length == KEY_BYTES;
    EVP_MD_CTX_free(md);
  }
  ~Derived_Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
  // Copying is refused so that the key bytes live in one place and are wiped once.
  Derived_Key(const Derived_Key&) = delete;
  Derived_Key& operator=(const Derived_Key&) = delete;
};

// Byte pointers into a string's storage at `offset`, in the unsigned char form that the EVP calls
// take.
unsigned char* uchar(std::string& s, size_t offset = 0) {
  return reinterpret_cast<unsigned char*>(&s[0]) + offset;
}

const unsigned char* uchar(const std::string& s, size_t offset = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

// Overwrites the bytes before clearing, because clear() alone leaves them in the buffer.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

}  // namespace

std::string encrypt_string(const std::string& plain, const char* key, size_t key_length) {
  // A null key is accepted only together with a length of 0.
  if (key == nullptr && key_length > 0) return std::string();
  // EVP takes int lengths, so the whole sealed buffer (plain text plus 28 bytes) must fit within
  // INT32_MAX.
  if (plain.size() > static_cast<size_t>(INT32_MAX) - NONCE_LENGTH - TAG_LENGTH)
    return std::string();
  const Derived_Key derived(key, key_length);
  if (!derived.ok) return std::string();
  // The layout is 12 + n + 16 bytes. A 5-byte plain text gives 33 sealed bytes, which become 44
  // base64 characters.
  std::string sealed(NONCE_LENGTH + plain.size() + TAG_LENGTH, '\0');
  // The nonce is written straight into the front of the buffer and is passed from there as the IV.
  if (RAND_bytes(uchar(sealed), NONCE_LENGTH) != 1) return std::string();

  Ctx_Ptr ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  // Nothing to encipher still gives a tag; EVP wants a valid pointer.
  unsigned char none = 0;
  unsigned char* out = plain.empty() ? &none : uchar(sealed, NONCE_LENGTH);
  // GCM has no padding, so the check requires that Update plus Final wrote exactly the plain
  // text's length. The tag then goes directly after the cipher text.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LENGTH, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, derived.bytes, uchar(sealed)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &length, plain.empty() ? &none : uchar(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + length, &final_length) != 1 ||
      static_cast<size_t>(length + final_length) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LENGTH,
                          uchar(sealed, NONCE_LENGTH + plain.size())) != 1) {
    wipe(sealed);
    return std::string();
  }
  return brt::base64_encode(sealed);
}

std::string decrypt_string(const std::string& text, const char* key, size_t key_length) {
  if (key == nullptr && key_length > 0) return std::string();
  std::string sealed;
  // Anything shorter than nonce plus tag (28 bytes) cannot be a sealed text.
  if (!brt::base64_decode(text, sealed) || sealed.size() < NONCE_LENGTH + TAG_LENGTH)
    return std::string();
  const size_t cipher_length = sealed.size() - NONCE_LENGTH - TAG_LENGTH;
  // Repeats the encrypt side's int limit on the length handed to EVP.
  if (cipher_length > static_cast<size_t>(INT32_MAX)) return std::string();
  const Derived_Key derived(key, key_length);
  if (!derived.ok) return std::string();
  std::string plain(cipher_length, '\0');
  // The tag is the last 16 bytes, copied out for EVP_CTRL_GCM_SET_TAG.
  std::string tag = sealed.substr(NONCE_LENGTH + cipher_length);

  Ctx_Ptr ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  unsigned char none = 0;
  unsigned char* out = plain.empty() ? &none : uchar(plain);
  // The tag must be set before DecryptFinal, which is where GCM compares it. A changed byte, a cut
  // text or another key makes Final fail.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LENGTH, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, derived.bytes, uchar(sealed)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &length,
                        cipher_length ? uchar(sealed, NONCE_LENGTH) : &none,
                        static_cast<int>(cipher_length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LENGTH, uchar(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + length, &final_length) == 1 &&
      static_cast<size_t>(length + final_length) == cipher_length;
  // The sealed bytes are wiped on both paths. The plain text is wiped only when it is refused, so
  // no unchecked plain text is returned.
  wipe(sealed);
  if (!ok) {
    wipe(plain);
    return std::string();
  }
  return plain;
}
