/*
 * Checks encrypt_string and decrypt_string: a round trip through base64 text for empty, binary,
 * long and UTF-8 plains, that only the first key_length bytes of the key count, and that
 * decrypt_string gives an empty string for every damaged text, wrong key or malformed base64. The
 * damage cases treat the decoded text as a nonce at the front and a tag at the end, 28 bytes
 * together. It also pins base64_encode to known texts and base64_decode to rejecting bad padding
 * and stray characters.
 */
#include "platform/runtime/string_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/base64_text.h"

namespace {

const char key[] = "Kq7#vR2!mZ9$tL4&wX";  // 18 characters, as the callers pass
// sizeof counts the terminating NUL, so one is taken off.
const size_t key_length = sizeof key - 1;

TEST(StringCipher, RoundTrip) {
  const std::string plains[] = {"",
                                "p",
                                "secret password",
                                std::string("nul\0inside", 10),
                                std::string(5000, 'x'),
                                "\xc3\xa9t\xc3\xa9"};
  for (const std::string& plain : plains) {
    const std::string text = encrypt_string(plain, key, key_length);
    ASSERT_FALSE(text.empty());
    std::string bytes;
    // The text is decoded only to show that it is valid base64; the bytes are not inspected.
    EXPECT_TRUE(brt::base64_decode(text, bytes)) << text;
    EXPECT_EQ(decrypt_string(text, key, key_length), plain);
    // A fresh nonce each time: the same secret never gives the same text.
    EXPECT_NE(encrypt_string(plain, key, key_length), text);
  }
}

TEST(StringCipher, OnlyTheKeyLengthCounts) {
  // The buffer holds 21 characters but only 18 are passed, so the last three have no effect on the
  // result.
  const std::string text = encrypt_string("abc", "0123456789abcdefghXYZ", 18);
  EXPECT_EQ(decrypt_string(text, "0123456789abcdefgh", 18), "abc");
  // With 17 bytes the key differs, so decryption fails and gives an empty string instead of "abc".
  EXPECT_EQ(decrypt_string(text, "0123456789abcdefgh", 17), "");
}

// Flips the lowest bit of one decoded byte and encodes again, so the text stays valid base64 and
// only its contents are damaged.
std::string flip_byte(const std::string& text, size_t index) {
  std::string bytes;
  brt::base64_decode(text, bytes);
  bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
  return brt::base64_encode(bytes);
}

// Truncates the decoded bytes, again keeping the text valid base64.
std::string cut_bytes(const std::string& text, size_t keep) {
  std::string bytes;
  brt::base64_decode(text, bytes);
  return brt::base64_encode(bytes.substr(0, keep));
}

TEST(StringCipher, DamagedTextGivesNothing) {
  const std::string good = encrypt_string("filer password", key, key_length);
  std::string bytes;
  // The decoded size is needed to address the last byte and to place the cuts in the cases below.
  ASSERT_TRUE(brt::base64_decode(good, bytes));
  struct Case {
    const char* name;
    std::string text;
    std::string key;
  } cases[] = {
      {"nonce altered", flip_byte(good, 0), key},
      {"cipher text altered", flip_byte(good, 14), key},
      {"tag altered", flip_byte(good, bytes.size() - 1), key},
      {"last byte cut", cut_bytes(good, bytes.size() - 1), key},
      {"only nonce and tag long", cut_bytes(good, 28), key},
      {"shorter than nonce and tag", cut_bytes(good, 20), key},
      {"empty text", "", key},
      {"not base64", "!!!!" + good.substr(4), key},
      {"length not a multiple of four", good.substr(0, good.size() - 1), key},
      {"white space inside", good.substr(0, 8) + " " + good.substr(8), key},
      {"plain text given", "filer password", key},
      {"other key", good, "Kq7#vR2!mZ9$tL4&wY"},
      {"empty key", good, ""},
  };
  for (const Case& c : cases) {
    // No plain here is empty, so an empty result can only mean refusal.
    EXPECT_EQ(decrypt_string(c.text, c.key.data(), c.key.size()), "") << c.name;
  }
}

TEST(Base64Text, KnownTextsAndStrictness) {
  const struct {
    std::string bytes;
    std::string text;
  } known[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& k : known) {
    EXPECT_EQ(brt::base64_encode(k.bytes), k.text);
    std::string bytes;
    EXPECT_TRUE(brt::base64_decode(k.text, bytes)) << k.text;
    EXPECT_EQ(bytes, k.bytes);
  }
  // Each is rejected: padding that is wrong or misplaced, leftover bits that are not zero, padding
  // in the middle, a character outside the standard alphabet, and a trailing newline.
  const char* bad[] = {"Zg=", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm-v", "Zm9v\n"};
  for (const char* text : bad) {
    std::string bytes;
    EXPECT_FALSE(brt::base64_decode(text, bytes)) << text;
  }
}

}  // namespace
