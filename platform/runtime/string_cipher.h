// Stored secrets (passwords of filers and the like) as text: authenticated
// encryption with a key derived from a key string. What encrypt_string
// writes, decrypt_string with the same key string reads back.
#ifndef PLATFORM_RUNTIME_STRING_CIPHER_H
#define PLATFORM_RUNTIME_STRING_CIPHER_H

#include <cstddef>
#include <string>

// The base64 text of `plain` enciphered with the first `key_length` bytes
// of `key`; empty when the cipher fails.
std::string encrypt_string(const std::string& plain, const char* key, size_t key_length);

// The plain text of `text`; empty when `text` is not base64, is cut short,
// was altered, or was made with another key.
std::string decrypt_string(const std::string& text, const char* key, size_t key_length);

#endif
