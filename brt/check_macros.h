// Failed internal checks, logged at LM_EMERGENCY with the place, the
// failing condition and a stack trace. Each check is an expression that is
// true (and logged) when the condition it names holds:
//   if (BRT_CHECK_FAILED_IF(handle, ==, ACE_INVALID_HANDLE)) return false;
#ifndef BRT_CHECK_MACROS_H
#define BRT_CHECK_MACROS_H

#include <ace/Log_Msg.h>

#include "brt/to_string.h"

// Logs "Unexpected error in FILE:LINE, <what>:" and a stack trace; `what`
// is a format literal with its arguments.
#define BRT_CHECK_LOG(what, ...)                                                    \
  ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, ") ACE_TEXT(what) \
                               ACE_TEXT(":\n%?\n"), ##__VA_ARGS__))

// `a op b`; each operand is followed in the message by its value in
// parentheses unless that value is the operand's text. `a` is evaluated
// once; `b` is meant to be a constant (a literal keeps the comparison free
// of sign warnings) and is evaluated again for the message.
#define BRT_CHECK_FAILED_IF(a, op, b)                                            \
  ([&]() -> bool {                                                               \
    const auto& brt_check_a_ = (a);                                              \
    if (!(brt_check_a_ op (b))) return false;                                    \
    BRT_CHECK_LOG(#a "%s " #op " " #b "%s",                                      \
                  to_string_for_brt_check_macro(brt_check_a_, #a).c_str(),       \
                  to_string_for_brt_check_macro((b), #b).c_str());               \
    return true;                                                                 \
  }())

#define BRT_CHECK_FAILED_IF_NULL(p)              \
  ([&]() -> bool {                               \
    if ((p) != nullptr) return false;            \
    BRT_CHECK_LOG(#p " is NULL");                \
    return true;                                 \
  }())

#define BRT_CHECK_FAILED_IF_TRUE(x)              \
  ([&]() -> bool {                               \
    if (!(x)) return false;                      \
    BRT_CHECK_LOG(#x " is true");                \
    return true;                                 \
  }())

#define BRT_CHECK_FAILED_IF_EMPTY(s)             \
  ([&]() -> bool {                               \
    if (!(s).empty()) return false;              \
    BRT_CHECK_LOG(#s " is empty");               \
    return true;                                 \
  }())

#endif
