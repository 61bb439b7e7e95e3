// A borrowed string argument: takes a C string or a std::string without
// copying; the text must outlive the argument.
#ifndef BRT_STRING_ARG_H
#define BRT_STRING_ARG_H

#include <string>

template <typename C>
class Basic_String_Arg {
 public:
  Basic_String_Arg(const C* text) : data_(text) {}
  Basic_String_Arg(const std::basic_string<C>& text) : data_(text.c_str()) {}

  // Null when made from a null pointer.
  const C* c_str() const { return data_; }

 private:
  const C* data_;
};

#endif
