// The key string with which the product server's stored passwords (of
// filers and the like) are read back through decrypt_string; the jobs and
// the web-service handlers use the same one.
#ifndef COMMON_STORED_PASSWORD_KEY_H
#define COMMON_STORED_PASSWORD_KEY_H

#include <cstddef>

namespace common {

constexpr char STORED_PASSWORD_KEY[] = "k7#Vq2!mZp9&Lr4$Xw";
constexpr size_t STORED_PASSWORD_KEY_LENGTH = 18;
static_assert(sizeof STORED_PASSWORD_KEY == STORED_PASSWORD_KEY_LENGTH + 1, "the key string has 18 characters");

}  // namespace common

#endif
