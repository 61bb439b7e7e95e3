// The argument vector a service's init takes: a name first, where a
// program name would be, then the arguments word for word, then a null
// entry. The words are its own, so argv() stays valid while it lives.
#ifndef PLATFORM_RUNTIME_ARG_VECTOR_H
#define PLATFORM_RUNTIME_ARG_VECTOR_H

#include <string>
#include <vector>

class Arg_Vector {
 public:
  Arg_Vector(const std::string& name, const std::vector<std::string>& args) : words_(args) {
    words_.insert(words_.begin(), name);
    for (std::string& w : words_) argv_.push_back(&w[0]);
    argv_.push_back(nullptr);
  }
  Arg_Vector(const Arg_Vector&) = delete;
  Arg_Vector& operator=(const Arg_Vector&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

#endif
