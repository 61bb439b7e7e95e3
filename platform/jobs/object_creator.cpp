/*
 * Holds a private copy of an argument vector from init until fini, another init, or destruction.
 */
#include "platform/jobs/object_creator_t.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

Object_Creator::Object_Creator() : argc_(0), argv_(nullptr) {}

Object_Creator::~Object_Creator() { release_args(); }

int Object_Creator::init(int argc, char** argv) {
  release_args();
  // No arguments, or a null vector, leaves the creator with none and is not an error.
  if (argc <= 0 || !argv) return 0;
  char** copy = new (std::nothrow) char*[static_cast<size_t>(argc) + 1]();
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  for (int i = 0; i < argc; ++i) {
    // Null entries stay null; after a failed strdup the copies so far are freed, and since the old
    // arguments were already released, none are kept.
    if (argv[i] && !(copy[i] = strdup(argv[i]))) {
      for (int j = 0; j < i; ++j) std::free(copy[j]);
      delete[] copy;
      errno = ENOMEM;
      return -1;
    }
  }
  argc_ = argc;
  argv_ = copy;
  return 0;
}

int Object_Creator::fini() {
  release_args();
  return 0;
}

void Object_Creator::release_args() {
  if (argv_) {
    for (int i = 0; i < argc_; ++i) std::free(argv_[i]);
    delete[] argv_;
  }
  argc_ = 0;
  argv_ = nullptr;
}
